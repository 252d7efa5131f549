// System messages, the pending-call queue and the system HUD (see SystemMessages.h).
#include "GameApp/Window/SystemMessages.h"

#include <algorithm>
#include <cstring>

#include "GameApp/Window/GameWindow.h"

// Stores messages by id together with their texts, tracks which ids are pending, and separately
// runs callbacks deferred to the next Update. A collection creates its messages on demand through
// the subclass's CreateMessage and owns them until it is destroyed. Its pending list holds ids
// alone, so an id can be pending before a message exists for it. The callback queue is independent
// of the collections and works without one.
SystemMessageBase::~SystemMessageBase() { ClearText(); }

void SystemMessageBase::SetText(const char *text) {
    if (text == nullptr)
        text = "";
    // The message owns its own copy; the copy it had before goes.
    ClearText();
    size_t length = std::strlen(text);
    char *copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    mTexts[kOwnTextKey] = copy;
}

// Frees the text under kOwnTextKey alone, since SetText allocated it. Texts under other keys are
// the caller's pointers, so they are neither deleted nor removed.
void SystemMessageBase::ClearText() {
    auto it = mTexts.find(kOwnTextKey);
    if (it == mTexts.end())
        return;
    delete[] it->second;
    mTexts.erase(it);
}

const char *SystemMessageBase::GetTextForKey(int key) const {
    auto it = mTexts.find(key);
    return it == mTexts.end() ? nullptr : it->second;
}

SystemMessageCollectionBase::~SystemMessageCollectionBase() {
    for (auto &entry : mMessages)
        delete entry.second;
    mMessages.clear();
    mPending.clear();
}

SystemMessageBase *SystemMessageCollectionBase::GetMessage(int id) {
    auto it = mMessages.find(id);
    if (it != mMessages.end())
        return it->second;
    SystemMessageBase *message = CreateMessage();
    // Nothing is stored on failure, so the next request for this id tries to create the message
    // again.
    if (message == nullptr)
        return nullptr;
    message->mId = id;
    mMessages[id] = message;
    return message;
}

// With 4 pending, queueing 4 again answers 0 and dismisses nothing; queueing 9 dismisses message
// 4, drops its id and answers 0 for the new entry.
int SystemMessageCollectionBase::QueueMessage(int id) {
    auto found = std::find(mPending.begin(), mPending.end(), id);
    if (found != mPending.end())
        return static_cast<int>(found - mPending.begin());
    while (!mPending.empty()) {
        int oldest = mPending.front();
        // Looked up with find rather than GetMessage, which would create a message just to dismiss
        // it.
        auto it = mMessages.find(oldest);
        if (it != mMessages.end() && it->second != nullptr)
            it->second->Dismiss();
        mPending.erase(mPending.begin());
    }
    mPending.push_back(id);
    return static_cast<int>(mPending.size()) - 1;
}

int SystemMessageCollectionBase::RemovePending(int id) {
    mPending.erase(std::remove(mPending.begin(), mPending.end(), id), mPending.end());
    return static_cast<int>(mPending.size());
}

void SystemMessageCollectionBase::ClearAllTexts() {
    for (auto &entry : mMessages)
        if (entry.second != nullptr)
            entry.second->ClearText();
}

PendingSystemMessages &PendingSystemMessages::Get() {
    static PendingSystemMessages *sInstance = new PendingSystemMessages();
    return *sInstance;
}

// The vector keeps the posting order and the map keeps the callback under the same id; Update
// needs both.
int PendingSystemMessages::Post(Callback callback) {
    int id = GetNextUniqueID(true);
    mPending.push_back(id);
    mPendingCallbacks[id] = std::move(callback);
    return id;
}

void PendingSystemMessages::Update() {
    if (mPending.empty())
        return;
    // Calls posted by a callback belong to the next frame.
    std::vector<int> pending;
    // Both containers are emptied into locals before the first call, so a callback that posts
    // cannot disturb this walk. If A and B are queued and A posts C, this pass runs A and B, and C
    // waits in the members.
    pending.swap(mPending);
    std::map<int, Callback> callbacks;
    callbacks.swap(mPendingCallbacks);
    for (int id : pending) {
        auto it = callbacks.find(id);
        if (it != callbacks.end() && it->second)
            it->second();
    }
}

SystemHUD &SystemHUD::Get() {
    static SystemHUD *sInstance = new SystemHUD();
    return *sInstance;
}

void InitSystemMessages() {}

// Callers must be ready for null here; HasSystemMessageCollection gives the matching answer.
SystemMessageCollectionBase *GetSystemMessageCollection() { return nullptr; }

bool HasSystemMessageCollection() { return false; }

bool GameWindowExists() { return GameWindow::Get() != nullptr; }

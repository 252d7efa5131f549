// System messages and the system HUD: the framework a console-style platform uses to show its
// own messages over the game. On the desktop only two pieces run: the queue of pending
// system-message calls, which the frame empties once per frame, and the start-up hook, which does
// nothing. The message and collection classes are bases without a concrete subclass here, and
// the system HUD answers every request negatively.
//
// Invariants: PendingSystemMessages hands out ids counting up from 1 for the life of the
// process; Update calls every callback posted before it, in posting order, exactly once, and
// callbacks posted while it runs wait for the next Update. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "Core/UID.h"

class SystemMessageBase {
public:
    // The key that holds the message's own text.
    static constexpr int kOwnTextKey = 999999;

    SystemMessageBase() = default;
    SystemMessageBase(int id, int intValue, float floatValue, bool flag)
        : mIntValue(intValue), mFloatValue(floatValue), mId(id), mFlag(flag) {}
    SystemMessageBase(const SystemMessageBase &) = delete;
    SystemMessageBase &operator=(const SystemMessageBase &) = delete;
    // Frees the message's own text.
    virtual ~SystemMessageBase();

    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsShown() = 0;
    // Dismisses the message (a newer one takes its place).
    virtual void Dismiss() = 0;

    // Copies the text as the message's own text (a previous copy is freed).
    void SetText(const char *text);
    const char *GetText() const { return GetTextForKey(kOwnTextKey); }
    void ClearText();
    // Stores the pointer itself (no copy) under the key.
    void SetTextForKey(int key, const char *text) { mTexts[key] = text; }
    bool HasTextForKey(int key) const { return mTexts.count(key) != 0; }
    const char *GetTextForKey(int key) const;

    std::map<int, const char *> mTexts;
    int mIntValue = 1;
    float mFloatValue = 5.0f;
    int mId = -1;
    bool mFlag = true;
};

class SystemMessageCollectionBase {
public:
    SystemMessageCollectionBase() = default;
    SystemMessageCollectionBase(const SystemMessageCollectionBase &) = delete;
    SystemMessageCollectionBase &operator=(const SystemMessageCollectionBase &) = delete;
    // Deletes every message.
    virtual ~SystemMessageCollectionBase();

    virtual void Update() = 0;
    virtual void ShowPending() = 0;
    virtual void HidePending() = 0;
    virtual bool IsShowing() = 0;
    // Makes a new message of the collection's kind.
    virtual SystemMessageBase *CreateMessage() = 0;
    virtual void OnMessageQueued(int id) = 0;
    virtual void OnMessageRemoved(int id) = 0;
    virtual void ClearPending() { mPending.clear(); }

    // The message with that id, made (and stored under the id) when there is none.
    SystemMessageBase *GetMessage(int id);
    // The id's index in the pending list: its present one when it is already pending, else the
    // index it gets after every older pending message was dismissed.
    int QueueMessage(int id);
    // Removes every occurrence of the id; answers how many ids remain.
    int RemovePending(int id);
    int FirstPending() const { return mPending.empty() ? -1 : mPending.front(); }
    void ClearAllTexts();

    std::map<int, SystemMessageBase *> mMessages;
    std::vector<int> mPending;
};

class PendingSystemMessages : public UID::Generator {
public:
    using Callback = std::function<void()>;

    static PendingSystemMessages &Get();

    // Queues a call for the next Update; answers its id.
    int Post(Callback callback);
    // Calls every queued callback in posting order, then empties the queue.
    void Update();
    int GetPendingCount() const { return static_cast<int>(mPending.size()); }

private:
    std::map<int, Callback> mPendingCallbacks;
    std::vector<int> mPending;
};

// The system HUD as scripts see it: it never activates.
class SystemHUD {
public:
    virtual ~SystemHUD() = default;
    static SystemHUD &Get();
    bool Activate() { return false; }
    bool CanActivate() { return false; }
    void SetBackgroundTexture(void *) {}
};

// The start-up hook of the framework (nothing to do on the desktop).
void InitSystemMessages();
// The current collection: none on the desktop.
SystemMessageCollectionBase *GetSystemMessageCollection();
bool HasSystemMessageCollection();
bool GameWindowExists();

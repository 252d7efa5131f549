// The script functions of the mail family. This platform has no mail service: every function
// reads and checks its arguments and answers as a service with no mail would, that nothing was
// done. Mailbox names ("inbox", "outbox") and address types ("public_email", "console_email",
// "console_app") are recognised without regard to case; ids and indices are read and not used.
// No function writes a message. The three that stand for changes to stored mail open a busy
// section of the engine around their (empty) work.
#include <iterator>

#include "Core/String.h"
#include "GameApp/GameEngine.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

using script_args::Begin;
using script_args::Number;
using script_args::Text;

// The index of a mailbox name, -1 for any other text.
int MailboxIndex(const String &name) {
    if (name.EqualsNoCase(String("inbox")))
        return 0;
    if (name.EqualsNoCase(String("outbox")))
        return 1;
    return -1;
}

// The index of an address type, -1 for any other text.
int MailAddressTypeIndex(const String &type) {
    static const char *const kTypes[] = {"public_email", "console_email", "console_app"};
    for (int i = 0; i < 3; ++i)
        if (type.EqualsNoCase(String(kTypes[i])))
            return i;
    return -1;
}

// Holds the engine busy while a function that would change stored mail runs.
struct MailBusySection {
    MailBusySection() { GameEngine::SetBusy(true); }
    ~MailBusySection() { GameEngine::SetBusy(false); }
    MailBusySection(const MailBusySection &) = delete;
    MailBusySection &operator=(const MailBusySection &) = delete;
};

int MailPushFalse(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int MailPushZero(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnumber(L, 0);
    return 1;
}

int MailPushEmptyText(lua_State *L) {
    lua_settop(L, 0);
    lua_pushstring(L, "");
    return 1;
}

int MailPushNil(lua_State *L) {
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

// A new empty table, a table also when scripts take results as text.
int MailPushEmptyTable(lua_State *L) {
    lua_settop(L, 0);
    lua_createtable(L, 0, 0);
    return 1;
}

// MailInit(...): leaves the stack as it is, so its arguments come back.
int MailInitFunction(lua_State *L) { return lua_gettop(L); }

int MailBeginSessionFunction(lua_State *L) {
    Begin(L);
    return MailPushFalse(L);
}

int MailEndSessionFunction(lua_State *L) {
    Begin(L);
    return MailPushFalse(L);
}

int MailSendAllEmailsFunction(lua_State *L) {
    Begin(L);
    return MailPushZero(L);
}

int MailGetAllContactIDsFunction(lua_State *L) {
    Begin(L);
    return MailPushEmptyTable(L);
}

int MailGetContactNameFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    return MailPushEmptyText(L);
}

int MailGetContactPropsFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    return MailPushNil(L);
}

int MailGetContactAddressTypeFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    return MailPushNil(L);
}

// MailCreateEmail(type): 0 for one of the three address types, else nil.
int MailCreateEmailFunction(lua_State *L) {
    Begin(L);
    const bool known = MailAddressTypeIndex(Text(L, 1)) >= 0;
    lua_settop(L, 0);
    if (known)
        lua_pushnumber(L, 0);
    else
        lua_pushnil(L);
    return 1;
}

// The setters of an e-mail being written: an id and a text.
int MailSetEmailTextPartFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    (void)Text(L, 2);
    return MailPushFalse(L);
}

int MailAddEmailRecipientFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    (void)Number(L, 2);
    return MailPushFalse(L);
}

// MailAddEmailFileAttachment(id, file): the file is a name or a resource handle's table.
int MailAddEmailFileAttachmentFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    // Only a resource's own table is read as a handle: the reader would report anything else.
    if (ScriptManager::IsScriptObjectTable(L, 2))
        (void)ScriptManager::GetHandleArg(L, 2);
    else
        (void)Text(L, 2);
    MailBusySection busy;
    return MailPushFalse(L);
}

int MailCanBeSentFunction(lua_State *L) {
    Begin(L);
    (void)Number(L, 1);
    return MailPushFalse(L);
}

int MailCheckMailboxEmailFunction(lua_State *L) {
    Begin(L);
    (void)MailboxIndex(Text(L, 1));
    lua_settop(L, 0);
    return 0;
}

// The mailbox name, and the address type only when two or three arguments are given.
void MailReadMailboxQuery(lua_State *L, int count, int &mailbox, int &addressType) {
    mailbox = MailboxIndex(Text(L, 1));
    addressType = -1;
    if (count == 2 || count == 3) {
        addressType = MailAddressTypeIndex(Text(L, 2));
        (void)script_args::Truth(L, 3);
    }
}

int MailGetNumMailboxEmailsFunction(lua_State *L) {
    const int count = Begin(L);
    int mailbox = -1, addressType = -1;
    MailReadMailboxQuery(L, count, mailbox, addressType);
    return MailPushZero(L);
}

// MailGetMailboxEmailIDs(mailbox, ...): an empty table for a known mailbox, else nil.
int MailGetMailboxEmailIDsFunction(lua_State *L) {
    const int count = Begin(L);
    int mailbox = -1, addressType = -1;
    MailReadMailboxQuery(L, count, mailbox, addressType);
    return mailbox >= 0 ? MailPushEmptyTable(L) : MailPushNil(L);
}

// The mailbox queries of one e-mail: a mailbox name and an id.
int MailGetMailboxEmailTextPartFunction(lua_State *L) {
    Begin(L);
    (void)MailboxIndex(Text(L, 1));
    (void)Number(L, 2);
    return MailPushEmptyText(L);
}

int MailGetMailboxEmailNumAttachmentsFunction(lua_State *L) {
    Begin(L);
    (void)MailboxIndex(Text(L, 1));
    (void)Number(L, 2);
    return MailPushZero(L);
}

int MailSaveMailboxEmailAttachmentAsFunction(lua_State *L) {
    Begin(L);
    (void)MailboxIndex(Text(L, 1));
    (void)Number(L, 2);
    (void)Number(L, 3);
    (void)Text(L, 4);
    MailBusySection busy;
    return MailPushFalse(L);
}

int MailDeleteMailboxEmailFunction(lua_State *L) {
    Begin(L);
    (void)MailboxIndex(Text(L, 1));
    (void)Number(L, 2);
    MailBusySection busy;
    return MailPushFalse(L);
}

const ScriptFunctionRecord kMailFunctions[] = {
    {"MailInit", &MailInitFunction},
    {"MailBeginSession", &MailBeginSessionFunction},
    {"MailEndSession", &MailEndSessionFunction},
    {"MailGetAllContactIDs", &MailGetAllContactIDsFunction},
    {"MailGetContactName", &MailGetContactNameFunction},
    {"MailGetContactProps", &MailGetContactPropsFunction},
    {"MailGetContactAddressType", &MailGetContactAddressTypeFunction},
    {"MailCreateEmail", &MailCreateEmailFunction},
    {"MailSetEmailSubject", &MailSetEmailTextPartFunction},
    {"MailSetEmailText", &MailSetEmailTextPartFunction},
    {"MailAddEmailRecipient", &MailAddEmailRecipientFunction},
    {"MailAddEmailFileAttachment", &MailAddEmailFileAttachmentFunction},
    {"MailCanBeSent", &MailCanBeSentFunction},
    {"MailSendAllEmails", &MailSendAllEmailsFunction},
    {"MailCheckMailboxEmail", &MailCheckMailboxEmailFunction},
    {"MailGetNumMailboxEmails", &MailGetNumMailboxEmailsFunction},
    {"MailGetMailboxEmailIDs", &MailGetMailboxEmailIDsFunction},
    {"MailGetMailboxEmailSubject", &MailGetMailboxEmailTextPartFunction},
    {"MailGetMailboxEmailText", &MailGetMailboxEmailTextPartFunction},
    {"MailGetMailboxEmailNumAttachments", &MailGetMailboxEmailNumAttachmentsFunction},
    {"MailSaveMailboxEmailAttachmentAs", &MailSaveMailboxEmailAttachmentAsFunction},
    {"MailDeleteMailboxEmail", &MailDeleteMailboxEmailFunction},
};

} // namespace

const ScriptFunctionList &GetMailScriptFunctions() {
    static const ScriptFunctionList sList = {kMailFunctions, static_cast<int32_t>(std::size(kMailFunctions))};
    return sList;
}

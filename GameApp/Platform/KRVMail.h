// The in-game mail of the original platforms, carried here in its inactive desktop form: one
// process-wide mail object whose only use is to be shut down at exit (it does nothing), and the
// records it would hold (contacts, authored e-mails, mailbox e-mails), which are never made on
// the desktop. Also the developer database setting "SQL Use Only Local Database", which the
// classic dialog resources read when they are serialised; no database connection exists.
// Invariants: the mail object exists from before the program's entry to process exit; its maps
// stay empty.
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class KRVContact;
class KRVAuthoredEmail;

class KRVMail {
public:
    virtual ~KRVMail() = default;
    // Ends the mail service (nothing to end on the desktop).
    virtual void Shutdown() {}

    Map<int, Ptr<KRVContact>> mContacts;
    Map<int, Ptr<KRVAuthoredEmail>> mAuthoredEmails;
    int32_t mReserved = 0;
};

class KRVMailWin32 : public KRVMail {
public:
    // The process-wide mail object.
    static void GetInstance(KRVMail **out);
};

class KRVContact {
public:
    // The handle names the contact's own embedded property set.
    KRVContact();
    virtual ~KRVContact() = default;
    virtual String GetName() const { return String(); }

    Handle<PropertySet> mhProperties;
    PropertySet mProperties;
    int32_t mReserved = 0;
};

class KRVAuthoredEmail {
public:
    explicit KRVAuthoredEmail(int32_t value) : mValue(value) {}
    virtual ~KRVAuthoredEmail() = default;
    // Sending is not possible on the desktop.
    virtual bool Send() { return false; }
    int32_t mValue;
};

class KRVMailboxEmail {
public:
    virtual ~KRVMailboxEmail() = default;
    virtual String GetSubject() const { return String(); }
    virtual String GetBody() const { return String(); }
};

// Whether the classic dialogs use only the local developer database: the preference "SQL Use
// Only Local Database" (parents searched); false without preferences or without the key.
bool SqlUseOnlyLocalDatabase();

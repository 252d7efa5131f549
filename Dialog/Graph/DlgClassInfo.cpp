// The node and child kind registries, the kinds' factories and their registration.
#include "Dialog/Graph/DlgClassInfo.h"

#include "Core/Containers/Map.h"
#include "Dialog/Graph/DlgFolder.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"

namespace {

// A function-local static is built on the first call, so the registry exists however early a
// caller asks for it. The reference stays valid for the whole run, and lookups, registration and
// clearing all go through it.
DCArray<Ptr<DlgNodeClassInfo>> &NodeRegistry() {
    static DCArray<Ptr<DlgNodeClassInfo>> sRegistry;
    return sRegistry;
}

DCArray<Ptr<DlgChildClassInfo>> &ChildRegistry() {
    static DCArray<Ptr<DlgChildClassInfo>> sRegistry;
    return sRegistry;
}

// Made on the first lookup by type id; clearing the registries leaves it (its records are static).
Map<int, Ptr<DlgNodeClassInfo>> *&DlgClassIDCache() {
    static Map<int, Ptr<DlgNodeClassInfo>> *sCache = nullptr;
    return sCache;
}

// One factory type per node kind: the template argument fixes which class Create makes, so callers
// need only the DlgNodeFactory interface.
template <class Kind> class DlgKindFactory final : public DlgNodeFactory {
public:
    Ptr<DlgNode> Create() const override {
        // Initialize runs as a second step on the finished object, before the pointer is handed
        // out; code that makes a node with plain new has to make that call itself.
        Kind *node = new Kind();
        node->Initialize();
        return Ptr<DlgNode>(node);
    }
};

// One factory per kind, with static lifetime because the kind's class record keeps its address in
// mpFactory.
template <class Kind> const DlgNodeFactory &DlgKindFactoryOf() {
    static const DlgKindFactory<Kind> sFactory;
    return sFactory;
}

// Shared by node and child kinds. The prototype is only default-constructed: unlike a node from
// the factory, it does not go through Initialize here.
template <class Kind> Kind &DlgKindPrototype() {
    static Kind sPrototype;
    return sPrototype;
}

// Fills the kind's one static record in place and appends its address last, so the registry
// receives it with all its fields set.
template <class Kind> void RegisterDlgNodeKind(const char *displayName) {
    DlgNodeClassInfo &info = DlgNodeClassRecord<Kind>();
    info.mName = Symbol(displayName);
    info.mTypeID = Kind::kTypeID;
    info.mpFactory = &DlgKindFactoryOf<Kind>();
    {
        // GetClassFlags is called on an object, so a short-lived one is made just to ask; the
        // braces end its life before the prototype is fetched.
        const Kind temporary;
        info.mClassFlags = temporary.GetClassFlags();
    }
    info.mpPrototype = &DlgKindPrototype<Kind>();
    DlgClassRegistry::AddNodeClass(&info);
}

// Filling is separate from registering so that the folder child can have a complete record without
// an entry in the registry.
template <class Kind> DlgChildClassInfo &FillDlgChildKind(const char *displayName, int32_t ownerTypeID) {
    DlgChildClassInfo &info = DlgChildClassRecord<Kind>();
    info.mName = Symbol(displayName);
    info.mTypeID = Kind::kTypeID;
    info.mOwnerTypeID = ownerTypeID;
    info.mpPrototype = &DlgKindPrototype<Kind>();
    return info;
}

template <class Kind> void RegisterDlgChildKind(const char *displayName, int32_t ownerTypeID) {
    DlgClassRegistry::AddChildClass(&FillDlgChildKind<Kind>(displayName, ownerTypeID));
}

} // namespace

// Tries the id cache first and scans the registry only on a miss. An id found once still resolves
// after ClearRegistry, while one never looked up gives null until its kind is registered again.
Ptr<DlgNodeClassInfo> DlgNodeClassInfo::FindByTypeID(int32_t typeID) {
    Map<int, Ptr<DlgNodeClassInfo>> *&cache = DlgClassIDCache();
    if (cache == nullptr) {
        static Map<int, Ptr<DlgNodeClassInfo>> sCache;
        cache = &sCache;
    }
    if (const Ptr<DlgNodeClassInfo> *hit = cache->GetValue(typeID))
        return *hit;
    // A scan in registration order; the first record with the id wins and is cached. A miss is not
    // cached, so a kind registered later can still be found.
    for (const Ptr<DlgNodeClassInfo> &info : NodeRegistry())
        if (info != nullptr && info->mTypeID == typeID) {
            (*cache)[typeID] = info;
            return info;
        }
    return nullptr;
}

// Scans the registry on each call without the id cache, so after ClearRegistry it answers null
// even for kinds that FindByTypeID still resolves.
Ptr<DlgNodeClassInfo> DlgNodeClassInfo::FindByName(const Symbol &name) {
    for (const Ptr<DlgNodeClassInfo> &info : NodeRegistry())
        if (info != nullptr && info->mName.mCrc64 == name.mCrc64)
            return info;
    return nullptr;
}

void DlgNodeClassInfo::ClearRegistry() { NodeRegistry().Clear(); }

const DCArray<Ptr<DlgNodeClassInfo>> &DlgNodeClassInfo::GetRegistry() { return NodeRegistry(); }

// The folder child's record is never appended to this registry, so its id is not found through it.
Ptr<DlgChildClassInfo> DlgChildClassInfo::FindByTypeID(int32_t typeID) {
    for (const Ptr<DlgChildClassInfo> &info : ChildRegistry())
        if (info != nullptr && info->mTypeID == typeID)
            return info;
    return nullptr;
}

void DlgChildClassInfo::ClearRegistry() { ChildRegistry().Clear(); }

const DCArray<Ptr<DlgChildClassInfo>> &DlgChildClassInfo::GetRegistry() { return ChildRegistry(); }

void DlgClassRegistry::AddNodeClass(DlgNodeClassInfo *info) { NodeRegistry().Add(Ptr<DlgNodeClassInfo>(info)); }

void DlgClassRegistry::AddChildClass(DlgChildClassInfo *info) { ChildRegistry().Add(Ptr<DlgChildClassInfo>(info)); }

// The order of the calls is the order in which the registries are walked. Call
// ClearDlgNodeAndChildClasses before running this again: the add functions do not look for
// duplicates, so the same records would be appended twice.
void RegisterDlgNodeAndChildClasses() {
    RegisterDlgNodeKind<DlgNodeCancelChoices>("Cancel Choices");
    RegisterDlgNodeKind<DlgNodeChoices>("Choices");
    RegisterDlgNodeKind<DlgNodeConditional>("Conditional");
    RegisterDlgNodeKind<DlgNodeChore>("Chore");
    RegisterDlgNodeKind<DlgNodeExchange>("Exchange");
    RegisterDlgNodeKind<DlgNodeExit>("Exit");
    RegisterDlgNodeKind<DlgNodeIdle>("Idle");
    RegisterDlgNodeKind<DlgNodeJump>("Jump");
    RegisterDlgNodeKind<DlgNodeLogic>("Logic");
    RegisterDlgNodeKind<DlgNodeNotes>("Notes");
    RegisterDlgNodeKind<DlgNodeScript>("Script");
    RegisterDlgNodeKind<DlgNodeSequence>("Sequence");
    RegisterDlgNodeKind<DlgNodeParallel>("Parallel");
    RegisterDlgNodeKind<DlgNodeStart>("Start");
    RegisterDlgNodeKind<DlgNodeText>("Text");
    RegisterDlgNodeKind<DlgNodeWait>("Wait");
    RegisterDlgChildKind<DlgChoice>("Choice", DlgNodeChoices::kTypeID);
    RegisterDlgChildKind<DlgChoicesChildPre>("Pre-Choice", DlgNodeChoices::kTypeID);
    RegisterDlgChildKind<DlgChoicesChildPost>("Post-Choice", DlgNodeChoices::kTypeID);
    RegisterDlgChildKind<DlgConditionalCase>("Case", DlgNodeConditional::kTypeID);
    RegisterDlgChildKind<DlgNodeSequence::Element>("Element", DlgNodeSequence::kTypeID);
    RegisterDlgChildKind<DlgNodeParallel::PElement>("PElement", DlgNodeParallel::kTypeID);
    // Folders are not nodes: the folder child's owner is 18, any node kind; never registered.
    FillDlgChildKind<DlgFolderChild>("Folder Child", 18);
}

void ClearDlgNodeAndChildClasses() {
    DlgNodeClassInfo::ClearRegistry();
    DlgChildClassInfo::ClearRegistry();
}

// Goes straight to the static record because the registry does not hold it;
// RegisterDlgNodeAndChildClasses is what fills its fields.
DlgChildClassInfo *DlgFolderChild::GetClassInfo() const { return &DlgChildClassRecord<DlgFolderChild>(); }

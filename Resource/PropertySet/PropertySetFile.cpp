// The "prop" file form of property sets and the PropertySet type description.
//
// A prop body is the set's members through the default member walk (mPropVersion, then
// mPropertyFlags without the post-load bits 0x1000 and 0x2000, then the parents as resource
// names), followed by one size block of keys grouped by value type: the group count, then per
// group the type's Symbol, the key count and per key its Symbol and the value in its type's own
// form (form version 0 names the type and the keys by text instead). A set flagged 0x400 has a
// nested set after its keys, which a reader skips.
//
// Reading is bounded: the group and key counts are checked against the bytes left in the key
// block; a value type that no description has, or one that cannot be made, ends the read with
// failure (keys read before it stay), and the block end is still honoured, so a stream that
// carries the set inside something else reads on correctly after it. A type no description has
// is named on the console (its hash, its stored name in form version 0, and its first key): the
// load that fails for it would otherwise say only that it failed.
#include <algorithm>

#include "Core/CRC.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/SymbolText.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// Nested sets deeper than this are not read (each level costs stack).
constexpr int kMaxNestedSets = 8;
int sNestedSetDepth = 0;

struct KeyGroup {
    MetaClassDescription *mpType = nullptr;
    DArray<PropertySet::KeyInfo *> mKeys;
};

bool WriteKeys(PropertySet &set, MetaStream &stream) {
    // Groups in order of first appearance; keys keep the ascending Symbol order of the tree.
    DArray<KeyGroup> groups;
    for (PropertySet::KeyInfo &info : set.mKeyMap) {
        MetaClassDescription *type = info.mValue.GetDescription();
        if (type == nullptr)
            continue; // a key without a value has nothing to store
        KeyGroup *group = nullptr;
        for (KeyGroup &g : groups)
            if (g.mpType == type)
                group = &g;
        if (group == nullptr) {
            group = groups.Emplace();
            group->mpType = type;
        }
        group->mKeys.Add(&info);
    }
    bool ok = true;
    int32_t count = groups.GetSize();
    stream.SerializeCount(count, 0, "property group");
    for (KeyGroup &group : groups) {
        Symbol typeSymbol(group.mpType->mHash);
        if (PerformMetaSerialize(&typeSymbol, &stream) == eMetaOpFail)
            ok = false;
        int32_t keys = group.mKeys.GetSize();
        stream.SerializeCount(keys, 0, "property key");
        for (PropertySet::KeyInfo *info : group.mKeys) {
            Symbol key = info->mKeyName;
            if (PerformMetaSerialize(&key, &stream) == eMetaOpFail)
                ok = false;
            if (PerformMetaSerialize(info->mValue.GetData(), group.mpType, nullptr, &stream) == eMetaOpFail)
                ok = false;
        }
    }
    return ok && !stream.HasFailed();
}

// A type or key name of form version 0: a String, hashed (a type name first through the legacy
// aliases and the cleaning of type names).
bool ReadNameSymbol(MetaStream &stream, bool isType, Symbol &symbol, String *textOut = nullptr) {
    String text;
    if (stream.SerializeString(text) == eMetaOpFail)
        return false;
    if (isType)
        text = MetaClassDescription::MapLegacyTypeName(MetaClassDescription::CleanTypeName(text));
    symbol = Symbol(text);
    if (textOut != nullptr)
        *textOut = text;
    return true;
}

// The console line of a group whose type no description has: its values can be neither read nor
// skipped one by one, so the set's read ends there. The first key is read to be named (the count
// was checked against the bytes left, a key name at least each).
void ReportUndescribedType(MetaStream &stream, bool versionZero, const Symbol &typeSymbol, const String &typeText,
                           int32_t keys) {
    String type = SymbolText::Hex(typeSymbol);
    if (versionZero)
        type = type + " (\"" + typeText + "\")";
    String keyName;
    Symbol key;
    String keyText;
    if (keys > 0 && (versionZero ? ReadNameSymbol(stream, false, key, &keyText)
                                 : PerformMetaSerialize(&key, &stream) != eMetaOpFail))
        keyName = versionZero ? "\"" + keyText + "\"" : SymbolText::Describe(key);
    ConsoleOut(0) << "PropertySet: (\"" << stream.GetFileName() << "\") no type description has the hash " << type
                  << (keyName.empty() ? String() : ", the type of key " + keyName) << ": the set cannot be read\n";
}

bool ReadKeys(PropertySet &set, MetaStream &stream, bool versionZero) {
    // The fewest bytes of a group (its type and key count) and of a key name.
    const uint32_t nameBytes = versionZero ? 4 : 8;
    int32_t groups = 0;
    if (!stream.SerializeCount(groups, nameBytes + 4, "property group"))
        return false;
    bool ok = true;
    for (int32_t g = 0; g < groups; ++g) {
        Symbol typeSymbol;
        String typeText;
        if (versionZero ? !ReadNameSymbol(stream, true, typeSymbol, &typeText)
                        : PerformMetaSerialize(&typeSymbol, &stream) == eMetaOpFail)
            return false;
        MetaClassDescription *type = MetaClassDescription::FindByHash(typeSymbol);
        int32_t keys = 0;
        const uint32_t valueBytes = type != nullptr ? GetMinimumSerializedSize(type) : 0;
        if (!stream.SerializeCount(keys, nameBytes + valueBytes, "property key"))
            return false;
        if (type == nullptr) {
            ReportUndescribedType(stream, versionZero, typeSymbol, typeText, keys);
            return false;
        }
        for (int32_t k = 0; k < keys; ++k) {
            Symbol key;
            if (versionZero ? !ReadNameSymbol(stream, false, key) : PerformMetaSerialize(&key, &stream) == eMetaOpFail)
                return false;
            PropertySet::KeyInfo *info = set.GetKeyInfo(key, true, false);
            info->SetValue(&set, nullptr, type);
            void *value = info->mValue.GetData();
            if (value == nullptr)
                return false; // a type that cannot be made has no storage to read into
            if (PerformMetaSerialize(value, type, nullptr, &stream) == eMetaOpFail)
                ok = false;
            if (stream.HasFailed())
                return false;
        }
    }
    return ok;
}

} // namespace

int PropertySet::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    PropertySet &set = *static_cast<PropertySet *>(pObj);
    uint32_t &flags = set.mPropertyFlags.mFlags;
    if ((flags & eNotSerializable) != 0) {
        ConsoleOut(0) << "Cannot serialize \"" << set.GetName() << "\".\n";
        // Written as part of another object (a dialog's, a chore's), the set would leave a gap
        // its reader cannot pass: the whole stream is refused, so no file that cannot be read
        // back is made.
        if (stream->IsWrite())
            stream->SetFailed();
        return eMetaOpNotHandled;
    }
    const bool writing = stream->IsWrite();
    if (writing) {
        if (set.mPropVersion == 0)
            set.mPropVersion = 1;
    } else {
        set.mPropVersion = 0; // the file's value replaces it
    }
    const uint32_t postLoadBits = flags & (ePostLoadQueued | ePostLoadLocked);
    flags &= ~static_cast<uint32_t>(ePostLoadQueued | ePostLoadLocked);

    // Private parents that this set can reach are not written; they keep their place at the
    // front of the list afterwards.
    List<Handle<PropertySet>> heldBack;
    if (writing) {
        List<Handle<PropertySet>> all(std::move(set.mParentList));
        for (Handle<PropertySet> &parent : all) {
            PropertySet *parentSet = IsUsable(parent) ? static_cast<PropertySet *>(parent.GetObject()) : nullptr;
            if (parentSet != nullptr && (parentSet->mPropertyFlags.mFlags & ePrivate) != 0)
                heldBack.PushBack(parent);
            else
                set.mParentList.PushBack(parent);
        }
    }

    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;
    // The member walk reads the parents into the list as a plain List: lookups remembered
    // through the old ones must go.
    ++sKeyGeneration;

    if (writing)
        for (auto it = heldBack.end(); it != heldBack.begin();)
            set.mParentList.PushFront(*--it);
    const uint32_t fileReadingBit = flags & eReadingKeys;
    if (!writing)
        flags &= ~static_cast<uint32_t>(eReadingKeys);
    flags = (flags & ~static_cast<uint32_t>(ePostLoadQueued | ePostLoadLocked)) | postLoadBits;

    stream->BeginBlock();
    if (writing) {
        ok = WriteKeys(set, *stream) && ok;
    } else if (ok && !stream->HasFailed()) {
        ok = ReadKeys(set, *stream, set.mPropVersion == 0) && ok;
        if (ok && (flags & eNestedSet) != 0) {
            // The nested set is read to pass over it; its keys are dropped.
            if (sNestedSetDepth >= kMaxNestedSets) {
                stream->SetFailed("property sets nested too deeply");
                ok = false;
            } else {
                ++sNestedSetDepth;
                PropertySet scratch;
                scratch.mbDiscardAfterRead = true;
                ok = MetaOperation_Serialize(&scratch, pDesc, nullptr, stream) != eMetaOpFail;
                scratch.ClearKeys(true);
                --sNestedSetDepth;
            }
        }
    }
    // Keys left unread in the block are passed over, so what follows the set reads aligned.
    stream->EndBlock();

    if (!writing) {
        if (stream->HasFailed())
            ok = false;
        // A set whose read failed is dropped by its reader: its parents are not loaded for it.
        if (ok && !set.mbDiscardAfterRead)
            set.AttachOrQueueAfterRead();
    }
    flags = (flags & ~static_cast<uint32_t>(eReadingKeys)) | fileReadingBit;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int PropertySet::MetaOperation_Load(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                    void *pUserData) {
    BeginPostLoad();
    int result = GetMetaOperationDefault(eMetaOpLoad)(pObj, pDesc, pContext, pUserData);
    // The set meets its record before it is attached (the record receives it only after this
    // load): a parent naming that record then counts as this set when cycles are looked for.
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (result != eMetaOpFail && request != nullptr && request->mpObject != nullptr && cache != nullptr) {
        HandleObjectInfo *record = cache->FindCachedObjectOrEmpty(request->mFileName).GetHandleObjectInfo();
        if (record != nullptr && record->IsLoading() && record->mpObjectDescription == pDesc)
            static_cast<PropertySet *>(request->mpObject)->SetHandleObjectInfo(record);
    }
    EndPostLoad();
    return result;
}

// --- Type descriptions --------------------------------------------------------------------

namespace {

int SetObjectName(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

int SetRecord(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    static_cast<PropertySet *>(pObj)->SetHandleObjectInfo(static_cast<HandleObjectInfo *>(pUserData));
    return eMetaOpSucceed;
}

// A key's state: its Symbol, then its value through the value type's operation 15.
int KeyInfoObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    auto *info = static_cast<PropertySet::KeyInfo *>(pObj);
    const uint64_t key = info->mKeyName.mCrc64;
    data->mCrc = CRC32(data->mCrc, &key, sizeof key);
    if (info->mValue.IsEmpty())
        return eMetaOpSucceed;
    return PerformMetaOperation(info->mValue.GetData(), info->mValue.GetDescription(), nullptr, eMetaOpObjectState,
                                pUserData);
}

} // namespace

// The set is not standard-layout (its dirty-list links are a base), but it has no virtual
// functions or virtual bases, so offsetof gives the fields' real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void PropertySet::KeyInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sKey, sValue;
    sKey.Init("mKeyName", int32_t(offsetof(KeyInfo, mKeyName)), &GetMetaClassDescription<Symbol>);
    sValue.Init("mValue", int32_t(offsetof(KeyInfo, mValue)), &GetMetaClassDescription<PropertyValue>);
    pDesc->AddMember(&sKey);
    pDesc->AddMember(&sValue);
    InstallMetaOperation<KeyInfo, eMetaOpObjectState>(pDesc, &KeyInfoObjectState);
}

void PropertySet::InitMetaClassDescription(MetaClassDescription *pDesc) {
    pDesc->SetExtension("prop");
    static MetaMemberDescription sVersion, sFlags, sParents, sKeys;
    sVersion.Init("mPropVersion", int32_t(offsetof(PropertySet, mPropVersion)), &GetMetaClassDescription<int>);
    sFlags.Init("mPropertyFlags", int32_t(offsetof(PropertySet, mPropertyFlags)), &GetMetaClassDescription<Flags>);
    sParents.Init("mParentList", int32_t(offsetof(PropertySet, mParentList)),
                  &GetMetaClassDescription<List<Handle<PropertySet>>>);
    sKeys.Init("mKeyMap", int32_t(offsetof(PropertySet, mKeyMap)), &GetMetaClassDescription<KeyMap>,
               eMetaMemberNotSerialized);
    pDesc->AddMember(&sVersion);
    pDesc->AddMember(&sFlags);
    pDesc->AddMember(&sParents);
    pDesc->AddMember(&sKeys);
    InstallMetaOperation<PropertySet, eMetaOpSerialize>(pDesc, &MetaOperation_Serialize);
    InstallMetaOperation<PropertySet, eMetaOpSetObjectName>(pDesc, &SetObjectName);
    InstallMetaOperation<PropertySet, eMetaOpSetHandleObjectInfo>(pDesc, &SetRecord);
    InstallMetaOperation<PropertySet, eMetaOpLoad>(pDesc, &MetaOperation_Load);
}

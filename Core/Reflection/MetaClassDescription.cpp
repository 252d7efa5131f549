// The global list of type descriptions: first-use initialisation, lookup by name hash and by
// extension with move-to-front, base-class tests and casts, object-function wrappers, operation
// lists, type-name clean-up and the release of everything at shutdown.
// Invariant: the list holds each initialised description once, linked both ways, and the hash
// index holds the same set; a lookup only reorders the list.
#include "Core/Reflection/MetaClassDescription.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Core/CRC.h"
#include "Core/Heap.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

// Head of the list of every initialised description. Constant-initialised, so getters that
// run during static initialisation find it ready.
MetaClassDescription *spFirstMetaClassDescription = nullptr;
MetaClassDescription::VersionInfoReleaser sVersionInfoReleaser = nullptr;

char *CopyText(const char *text) {
    size_t n = std::strlen(text);
    char *copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

bool EqualsIgnoringCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char ca = FoldAsciiCase(static_cast<unsigned char>(*a));
        unsigned char cb = FoldAsciiCase(static_cast<unsigned char>(*b));
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

void RemoveAll(std::string &text, const char *token) {
    size_t n = std::strlen(token);
    // Searching again from the erase point also removes an occurrence that the erase formed.
    size_t pos = 0;
    while ((pos = text.find(token, pos >= n ? pos - n : 0)) != std::string::npos)
        text.erase(pos, n);
}

void MoveToFront(MetaClassDescription *found) {
    if (found == spFirstMetaClassDescription)
        return;
    MetaClassDescription *prev = found->mpPrevMetaClassDescription;
    MetaClassDescription *next = found->mpNextMetaClassDescription;
    prev->mpNextMetaClassDescription = next;
    if (next != nullptr)
        next->mpPrevMetaClassDescription = prev;
    found->mpPrevMetaClassDescription = nullptr;
    found->mpNextMetaClassDescription = spFirstMetaClassDescription;
    spFirstMetaClassDescription->mpPrevMetaClassDescription = found;
    spFirstMetaClassDescription = found;
}

void PushFront(MetaClassDescription *d) {
    d->mpPrevMetaClassDescription = nullptr;
    d->mpNextMetaClassDescription = spFirstMetaClassDescription;
    if (spFirstMetaClassDescription != nullptr)
        spFirstMetaClassDescription->mpPrevMetaClassDescription = d;
    spFirstMetaClassDescription = d;
}

// Index of the global list by type hash: open addressing with linear probing, at most half
// full. It holds every listed description (two with one hash take two slots) and only speeds
// up the search: which description a lookup answers and how the list is reordered are exactly
// those of the walk from the head. Entries leave only when ShutdownAll drops the whole index.
// Each slot keeps the hash beside the description (a description's hash never changes once it
// is listed), so a probe reads only the slot array. Two listed descriptions with one hash are
// rare (a type described twice); while there are none, a lookup stops at its first match
// instead of walking the rest of its cluster, so its cost hardly depends on how many other
// types are listed.
struct HashIndex {
    struct Slot {
        uint64_t hash;
        MetaClassDescription *desc; // null: empty
    };
    Slot *slots = nullptr;
    uint32_t capacity = 0; // a power of two, or 0
    uint32_t count = 0;
    uint32_t sharedHashes = 0; // insertions whose hash was already listed

    static uint32_t Start(uint64_t hash, uint32_t capacity) {
        return static_cast<uint32_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 32) & (capacity - 1);
    }

    // Answers whether the hash was already in the index.
    bool Place(MetaClassDescription *d) {
        bool shared = false;
        uint32_t i = Start(d->mHash, capacity);
        while (slots[i].desc != nullptr) {
            shared = shared || slots[i].hash == d->mHash;
            i = (i + 1) & (capacity - 1);
        }
        slots[i] = Slot{d->mHash, d};
        return shared;
    }

    // Answers false when no memory was left; lookups then fall back to the walk.
    bool Insert(MetaClassDescription *d) {
        if (2 * (count + 1) > capacity) {
            uint32_t grown = capacity != 0 ? 2 * capacity : 1024;
            auto *fresh = static_cast<Slot *>(Heap::Alloc(sizeof(Slot) * grown));
            if (fresh == nullptr)
                return false;
            std::memset(fresh, 0, sizeof(Slot) * grown);
            Slot *old = slots;
            uint32_t oldCapacity = capacity;
            slots = fresh;
            capacity = grown;
            for (uint32_t i = 0; i < oldCapacity; ++i)
                if (old[i].desc != nullptr)
                    Place(old[i].desc);
            Heap::Free(old);
        }
        if (Place(d))
            ++sharedHashes;
        ++count;
        return true;
    }

    // The one listed description with this hash; `ambiguous` when there are several (the walk
    // then decides which is nearest the head).
    MetaClassDescription *Find(uint64_t hash, bool &ambiguous) const {
        ambiguous = false;
        MetaClassDescription *found = nullptr;
        if (capacity == 0)
            return nullptr;
        for (uint32_t i = Start(hash, capacity); slots[i].desc != nullptr; i = (i + 1) & (capacity - 1)) {
            if (slots[i].hash != hash)
                continue;
            if (sharedHashes == 0)
                return slots[i].desc; // the only one with this hash
            if (found != nullptr)
                ambiguous = true;
            found = slots[i].desc;
        }
        return found;
    }

    void Clear() {
        Heap::Free(slots);
        *this = HashIndex();
    }
};

constinit HashIndex sHashIndex;
bool sHashIndexComplete = true; // false once an insertion failed: the walk is then the truth

// The claimants of each extension among the listed descriptions, under the hash of the text with
// its case folded (so texts equal but for case share an entry; texts that only share a hash are
// told apart when a lookup compares them). Kept by SetExtension, Initialize and ShutdownAll. Like
// the hash index it only speeds up the search: the answer and the list's new order are the walk's.
struct ExtensionIndex {
    std::unordered_map<uint64_t, std::vector<MetaClassDescription *>> mClaimants;

    static uint64_t Key(const char *ext) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (; *ext != '\0'; ++ext)
            h = (h ^ FoldAsciiCase(static_cast<unsigned char>(*ext))) * 0x100000001B3ull;
        return h;
    }
    static bool Claims(const MetaClassDescription *d) { return d->mpExt != nullptr && *d->mpExt != '\0'; }

    void Add(MetaClassDescription *d) {
        if (Claims(d))
            mClaimants[Key(d->mpExt)].push_back(d);
    }
    void Remove(MetaClassDescription *d) {
        if (!Claims(d))
            return;
        auto found = mClaimants.find(Key(d->mpExt));
        if (found == mClaimants.end())
            return;
        std::vector<MetaClassDescription *> &list = found->second;
        list.erase(std::remove(list.begin(), list.end(), d), list.end());
        if (list.empty())
            mClaimants.erase(found);
    }
    // The one description claiming the text, or null; `several` when more than one does.
    MetaClassDescription *SoleClaimant(const char *ext, bool &several) const {
        several = false;
        auto found = mClaimants.find(Key(ext));
        if (found == mClaimants.end())
            return nullptr;
        MetaClassDescription *claimant = nullptr;
        for (MetaClassDescription *d : found->second) {
            if (d->mpExt == nullptr || !EqualsIgnoringCase(d->mpExt, ext))
                continue; // another text of the same hash
            if (claimant != nullptr) {
                several = true;
                return nullptr;
            }
            claimant = d;
        }
        return claimant;
    }
};

ExtensionIndex &Extensions() {
    static ExtensionIndex *sIndex = new ExtensionIndex(); // lives until exit
    return *sIndex;
}

// The sound resource type has no extension of its own; these name files it plays.
const char *const kSoundExtensions[] = {"wav", "vox", "aud", "mp3", "ogg", "aif", "wma", "wmv", "mid", "mod"};

} // namespace

// ---------------------------------------------------------------------------------------------
// Names

std::string MetaClassDescription::CleanTypeNameText(const char *name) {
    std::string text = name != nullptr ? name : "";
    RemoveAll(text, "class ");
    RemoveAll(text, "struct ");
    RemoveAll(text, "std::");
    RemoveAll(text, " ");
    return text;
}

std::string MetaClassDescription::MapLegacyTypeNameText(const char *name) {
    static const char *const kPairs[][2] = {
        {"D3DTexture", "K7Texture"},
        {"D3DVertexBuffer", "K7VertexBuffer"},
        {"D3DIndexBuffer", "K7IndexBuffer"},
        {"D3DPixelShader", "K7PixelShader"},
        {"K7VertexBufferSample<K7PositionSampleData>", "K7VertexBufferSample<K7PositionSampleData,K7HeapAllocator>"},
        {"K7VertexBufferSample<K7NormalSampleData>", "K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>"},
    };
    std::string text = name != nullptr ? name : "";
    for (const auto &pair : kPairs) {
        size_t pos = text.find(pair[0]);
        if (pos != std::string::npos)
            text.replace(pos, std::strlen(pair[0]), pair[1]);
    }
    return text;
}

MetaClassDescription *MetaClassDescription::FindByFormerHash(uint64_t hash) {
    // Earlier builds wrote the acting palette's two enumerations under names nested in the
    // palette; the stored data of both is the same under either name.
    static const char *const kFormerNames[][2] = {
        {"ActingPalette::EnumActiveDuring", "EnumActiveDuring"},
        {"ActingPalette::EnumEndRelativeTo", "EnumEndRelativeTo"},
    };
    struct Renamed {
        uint64_t mFormer = 0, mCurrent = 0;
    };
    // Hashed once: every class-table entry of every file asks.
    static const auto sRenamed = [] {
        std::array<Renamed, std::size(kFormerNames)> hashes{};
        for (size_t i = 0; i < hashes.size(); ++i)
            hashes[i] = {CRC64FoldCase(0, kFormerNames[i][0], std::strlen(kFormerNames[i][0])),
                         CRC64FoldCase(0, kFormerNames[i][1], std::strlen(kFormerNames[i][1]))};
        return hashes;
    }();
    for (const Renamed &renamed : sRenamed)
        if (renamed.mFormer == hash)
            return FindByHash(renamed.mCurrent);
    return nullptr;
}

String MetaClassDescription::CleanTypeName(const String &name) { return String(CleanTypeNameText(name.c_str())); }

String MetaClassDescription::MapLegacyTypeName(const String &name) { return String(MapLegacyTypeNameText(name.c_str())); }

String MetaClassDescription::GetTypeName() const {
    if (mpTypeInfoName == nullptr)
        return String();
    return String(CleanTypeNameText(mpTypeInfoName));
}

Symbol MetaClassDescription::GetTypeSymbol() const { return Symbol(GetTypeName()); }

std::string MetaComposeTemplateName(const char *head, std::initializer_list<const char *> args) {
    std::string text = head;
    text += '<';
    bool first = true;
    for (const char *arg : args) {
        if (!first)
            text += ',';
        text += arg;
        first = false;
    }
    if (!text.empty() && text.back() == '>')
        text += ' ';
    text += '>';
    return text;
}

// ---------------------------------------------------------------------------------------------
// Initialisation and the global list

void MetaClassDescription::Initialize(const char *typeInfoName) {
    if (IsInitialized())
        return; // already listed: joining twice would make the list a cycle
    mpTypeInfoName = typeInfoName;
    std::string clean = CleanTypeNameText(typeInfoName);
    mHash = CRC64FoldCase(0, clean.data(), clean.size());
    mFlags |= eMetaClassInitialized;
    PushFront(this);
    if (!sHashIndex.Insert(this))
        sHashIndexComplete = false;
    Extensions().Add(this);
}

void MetaClassDescription::SetExtension(const char *ext) {
    if (!IsInitialized()) {
        mpExt = ext; // indexed when the description joins the list
        return;
    }
    Extensions().Remove(this);
    mpExt = ext;
    Extensions().Add(this);
}

MetaClassDescription *MetaClassDescription::GetFirstDescription() { return spFirstMetaClassDescription; }

MetaClassDescription *MetaClassDescription::FindByHash(uint64_t hash) {
    // Hot path: loading looks up every class-table entry of every file.
    if (sHashIndexComplete) {
        bool ambiguous = false;
        MetaClassDescription *found = sHashIndex.Find(hash, ambiguous);
        if (!ambiguous) {
            if (found != nullptr)
                MoveToFront(found);
            return found;
        }
    }
    for (MetaClassDescription *d = spFirstMetaClassDescription; d != nullptr; d = d->mpNextMetaClassDescription) {
        if (d->mHash == hash) {
            MoveToFront(d);
            return d;
        }
    }
    return nullptr;
}

MetaClassDescription *MetaClassDescription::FindByHash(const Symbol &symbol) { return FindByHash(symbol.mCrc64); }

MetaClassDescription *MetaClassDescription::FindByExtension(const char *ext) {
    if (ext == nullptr || *ext == '\0')
        return nullptr;
    // The index names the claimants: none (the walk would find nothing), exactly one (the one the
    // walk would reach), or several (the walk from the head finds the nearest).
    bool several = false;
    if (MetaClassDescription *claimant = Extensions().SoleClaimant(ext, several)) {
        MoveToFront(claimant);
        return claimant;
    }
    if (several) {
        for (MetaClassDescription *d = spFirstMetaClassDescription; d != nullptr; d = d->mpNextMetaClassDescription) {
            if (d->mpExt != nullptr && EqualsIgnoringCase(d->mpExt, ext)) {
                MoveToFront(d);
                return d;
            }
        }
    }
    for (const char *sound : kSoundExtensions) {
        if (std::strcmp(sound, ext) == 0) {
            static const char kSoundData[] = "SoundData";
            return FindByHash(CRC64FoldCase(0, kSoundData, sizeof(kSoundData) - 1));
        }
    }
    return nullptr;
}

MetaClassDescription *MetaClassDescription::NewRuntimeDescription(const char *typeInfoName) {
    MetaClassDescription *d = new MetaClassDescription();
    d->mFlags = eMetaClassHeapAllocated;
    d->Initialize(CopyText(typeInfoName != nullptr ? typeInfoName : ""));
    return d;
}

void MetaClassDescription::SetVersionInfoReleaser(VersionInfoReleaser releaser) { sVersionInfoReleaser = releaser; }

// ---------------------------------------------------------------------------------------------
// Members and base classes

void MetaMemberDescription::Init(const char *name, int32_t offset, MetaDescriptionGetter memberType, uint32_t flags) {
    *this = MetaMemberDescription();
    mpName = name;
    mOffset = offset;
    mFlags = flags;
    mpGetMemberType = memberType;
}

MetaClassDescription *MetaMemberDescription::GetMemberType() {
    if ((mFlags & eMetaMemberTypeResolved) == 0) {
        mpMemberDesc = mpGetMemberType != nullptr ? mpGetMemberType() : nullptr;
        mFlags |= eMetaMemberTypeResolved;
    }
    return mpMemberDesc;
}

MetaMemberDescription *MetaMemberDescription::NewRuntimeMember(const char *name, int32_t offset,
                                                               MetaDescriptionGetter memberType, uint32_t flags) {
    MetaMemberDescription *m = new MetaMemberDescription();
    m->Init(CopyText(name != nullptr ? name : ""), offset, memberType, flags | eMetaMemberHeapAllocated);
    return m;
}

void MetaMemberDescription::AddRuntimeEnumValue(const char *name, int32_t value) {
    MetaEnumDescription *node = new MetaEnumDescription();
    node->mpEnumName = CopyText(name != nullptr ? name : "");
    node->mFlags = eMetaEnumHeapAllocated;
    node->mEnumIntValue = value;
    node->mpNext = mpEnumDescriptions;
    mpEnumDescriptions = node;
}

void MetaMemberDescription::ReleaseValueLists() {
    if (mFlags & (eMetaMemberEnum | eMetaMemberValueList)) {
        MetaEnumDescription *node = mpEnumDescriptions;
        while (node != nullptr) {
            MetaEnumDescription *next = node->mpNext;
            if (node->mFlags & eMetaEnumHeapAllocated) {
                delete[] node->mpEnumName;
                delete node;
            } else {
                *node = MetaEnumDescription();
            }
            node = next;
        }
        mpEnumDescriptions = nullptr;
    }
    if (mFlags & eMetaMemberFlagNames) {
        MetaFlagDescription *node = mpFlagDescriptions;
        while (node != nullptr) {
            MetaFlagDescription *next = node->mpNext;
            *node = MetaFlagDescription();
            node = next;
        }
        mpFlagDescriptions = nullptr;
    }
}

void MetaClassDescription::AddMember(MetaMemberDescription *pMember) {
    pMember->mpHostClass = this;
    pMember->mpNextMember = nullptr;
    MetaMemberDescription **link = &mpFirstMember;
    while (*link != nullptr)
        link = &(*link)->mpNextMember;
    *link = pMember;
}

MetaMemberDescription *MetaClassDescription::GetMemberDescription(const char *name) {
    if (name == nullptr)
        return nullptr;
    for (MetaMemberDescription *m = mpFirstMember; m != nullptr; m = m->mpNextMember)
        if (m->mpName != nullptr && std::strcmp(m->mpName, name) == 0)
            return m;
    return nullptr;
}

MetaMemberDescription *MetaClassDescription::GetMemberDescription(const String &name) {
    return GetMemberDescription(name.c_str());
}

bool MetaClassDescription::IsDerivedFrom(MetaClassDescription *pBase) {
    if (pBase == this)
        return true;
    if (pBase == nullptr)
        return false;
    for (MetaMemberDescription *m = mpFirstMember; m != nullptr; m = m->mpNextMember) {
        if ((m->mFlags & eMetaMemberBaseClass) == 0)
            continue;
        MetaClassDescription *t = m->GetMemberType();
        if (t != nullptr && t->IsDerivedFrom(pBase))
            return true;
    }
    return false;
}

void *MetaClassDescription::CastToBase(void *pObj, MetaClassDescription *pBase) {
    if (pBase == this)
        return pObj;
    // A null object has no base part; offsetting it would fabricate an address.
    if (pObj == nullptr || pBase == nullptr)
        return nullptr;
    for (MetaMemberDescription *m = mpFirstMember; m != nullptr; m = m->mpNextMember) {
        if ((m->mFlags & eMetaMemberBaseClass) == 0)
            continue;
        MetaClassDescription *t = m->GetMemberType();
        if (t == nullptr)
            continue;
        if (void *base = t->CastToBase(static_cast<char *>(pObj) + m->mOffset, pBase))
            return base;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Object functions

void *MetaClassDescription::New() {
    return (mpVTable != nullptr && mpVTable->New != nullptr) ? mpVTable->New() : nullptr;
}

void MetaClassDescription::Delete(void *pObj) {
    if (pObj != nullptr && mpVTable != nullptr && mpVTable->Delete != nullptr)
        mpVTable->Delete(pObj);
}

void MetaClassDescription::Construct(void *pObj) {
    if (pObj != nullptr && mpVTable != nullptr && mpVTable->Construct != nullptr)
        mpVTable->Construct(pObj);
}

void MetaClassDescription::CopyConstruct(void *pDest, const void *pSrc) {
    if (pDest != nullptr && pSrc != nullptr && mpVTable != nullptr && mpVTable->CopyConstruct != nullptr)
        mpVTable->CopyConstruct(pDest, pSrc);
}

void MetaClassDescription::Destroy(void *pObj) {
    if (pObj != nullptr && mpVTable != nullptr && mpVTable->Destroy != nullptr)
        mpVTable->Destroy(pObj);
}

void MetaClassDescription::CallObjectFunction(void **ppObj, MetaClassDescription **ppDesc) {
    if (ppObj != nullptr && ppDesc != nullptr && mpVTable != nullptr && mpVTable->CastToConcreteObject != nullptr)
        mpVTable->CastToConcreteObject(ppObj, ppDesc);
}

// ---------------------------------------------------------------------------------------------
// Operations

MetaOperation MetaClassDescription::GetOperation(int id) {
    MetaOperationDescription *prev = nullptr;
    for (MetaOperationDescription *r = mMetaOperationsList; r != nullptr; prev = r, r = r->mpNext) {
        if (r->id != id)
            continue;
        if (prev != nullptr) {
            prev->mpNext = r->mpNext;
            r->mpNext = mMetaOperationsList;
            mMetaOperationsList = r;
        }
        return r->mpOpFn;
    }
    return nullptr;
}

bool MetaClassDescription::HasOperation(int id) const {
    for (const MetaOperationDescription *r = mMetaOperationsList; r != nullptr; r = r->mpNext)
        if (r->id == id)
            return true;
    return false;
}

void MetaClassDescription::InstallOperation(MetaOperationDescription *pRecord) {
    if (pRecord == nullptr)
        return;
    for (MetaOperationDescription *r = mMetaOperationsList; r != nullptr; r = r->mpNext)
        if (r->id == pRecord->id)
            return; // the first installation of an id stays in force
    pRecord->mpNext = mMetaOperationsList;
    mMetaOperationsList = pRecord;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void MetaClassDescription::ReleaseOwnedData() {
    if (mpCompiledSerializedVersionInfo != nullptr && sVersionInfoReleaser != nullptr)
        sVersionInfoReleaser(mpCompiledSerializedVersionInfo);
    mpCompiledSerializedVersionInfo = nullptr;
    MetaMemberDescription *m = mpFirstMember;
    while (m != nullptr) {
        MetaMemberDescription *next = m->mpNextMember;
        m->ReleaseValueLists();
        if (m->mFlags & eMetaMemberHeapAllocated) {
            delete[] m->mpName;
            delete m;
        } else {
            *m = MetaMemberDescription();
        }
        m = next;
    }
    mpFirstMember = nullptr;
}

void MetaClassDescription::ShutdownAll() {
    MetaClassDescription *d = spFirstMetaClassDescription;
    while (d != nullptr) {
        MetaClassDescription *next = d->mpNextMetaClassDescription;
        d->ReleaseOwnedData();
        if (d->mFlags & eMetaClassHeapAllocated) {
            delete[] d->mpTypeInfoName;
            delete d;
        } else {
            *d = MetaClassDescription();
        }
        d = next;
    }
    spFirstMetaClassDescription = nullptr;
    sHashIndex.Clear();
    sHashIndexComplete = true;
    Extensions().mClaimants.clear();
}

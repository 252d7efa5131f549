// The dependency loader: its stored form, its loading, and its description.
#include "Animation/Chores/DependencyLoader.h"

#include <cstdio>
#include <new>

#include "Core/Console.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

constexpr char kListPresent = '1';
constexpr char kListAbsent = '0';

// The names being loaded by a loader at the moment. Made on first use and kept until the process
// ends (a static object: no loader runs after static destruction).
Set<String> &NamesInProgress() {
    static Set<String> sNames;
    return sNames;
}

MetaClassDescription *ListDescription() { return GetMetaClassDescription<DCArray<String>>(); }

} // namespace

DependencyLoader<1>::DependencyLoader(const DependencyLoader &other) {
    if (other.mpResNames != nullptr)
        SetResourceNames(*other.mpResNames);
}

DependencyLoader<1> &DependencyLoader<1>::operator=(const DependencyLoader &other) {
    if (this == &other)
        return *this;
    if (other.mpResNames != nullptr)
        SetResourceNames(*other.mpResNames);
    else
        Clear();
    return *this;
}

void DependencyLoader<1>::SetResourceNames(const DCArray<String> &names) {
    auto *copy = new (std::nothrow) DCArray<String>(names);
    Clear();
    mpResNames = copy;
}

void DependencyLoader<1>::Clear() {
    delete mpResNames;
    mpResNames = nullptr;
}

bool DependencyLoader<1>::IsInProgress(const String &name) { return NamesInProgress().Contains(name); }

void DependencyLoader<1>::LoadDependencies() const {
    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    if (mpResNames == nullptr || cache == nullptr)
        return;
    // The list is walked by index and copied name by name: a load may read other loaders, but
    // never this one's list.
    for (int32_t i = 0; i < mpResNames->GetSize(); ++i) {
        const String name = (*mpResNames)[i];
        Set<String> &inProgress = NamesInProgress();
        if (inProgress.Contains(name))
            continue;
        inProgress.Insert(name);
        {
            String extension = name.Extension();
            MetaClassDescription *type = MetaClassDescription::FindByExtension(extension.c_str());
            HandleBase handle = cache->RetrieveObject(name, type);
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            // The placeholder (empty name) stands for "nothing of that name": nothing to load.
            if (record != nullptr && !record->GetName().empty())
                record->Load(); // a failure is the cache's to report
        }
        NamesInProgress().Remove(name);
    }
}

int DependencyLoader<1>::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                 void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    DependencyLoader &loader = *static_cast<DependencyLoader *>(pObj);
    MetaClassDescription *listType = ListDescription();

    if (stream->IsWrite()) {
        char present = loader.mpResNames != nullptr ? kListPresent : kListAbsent;
        stream->WriteBytes(&present, 1);
        if (loader.mpResNames == nullptr)
            return eMetaOpSucceed;
        Symbol typeSymbol(listType->mHash);
        if (PerformMetaSerialize(&typeSymbol, stream) == eMetaOpFail)
            return eMetaOpFail;
        return PerformMetaSerialize(loader.mpResNames, listType, nullptr, stream) == eMetaOpFail ? eMetaOpFail
                                                                                               : eMetaOpSucceed;
    }

    char present = kListAbsent;
    if (stream->ReadBytes(&present, 1) != 1)
        return eMetaOpFail;
    loader.Clear();
    if (present != kListPresent)
        return eMetaOpSucceed;

    Symbol typeSymbol;
    if (PerformMetaSerialize(&typeSymbol, stream) == eMetaOpFail)
        return eMetaOpFail;
    MetaClassDescription *storedType = MetaClassDescription::FindByHash(typeSymbol);
    void *list = storedType != nullptr ? storedType->New() : nullptr;
    if (list == nullptr) {
        // Nothing can be made to read the list into: the bytes that follow cannot be passed over.
        char hash[24];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(typeSymbol.mCrc64));
        ConsoleOut(0) << "(\"" << stream->GetFileName() << "\") Dependency list of an unknown type (" << hash
                      << ").\n";
        stream->SetFailed();
        return eMetaOpFail;
    }
    const int read = PerformMetaSerialize(list, storedType, nullptr, stream);
    if (read == eMetaOpFail || stream->HasFailed()) {
        storedType->Delete(list);
        return eMetaOpFail;
    }
    // A list of another type is read (to pass over it) but not kept: nothing is loaded.
    if (!storedType->IsDerivedFrom(listType)) {
        storedType->Delete(list);
        return eMetaOpSucceed;
    }
    loader.mpResNames = static_cast<DCArray<String> *>(storedType->CastToBase(list, listType));
    loader.LoadDependencies();
    return eMetaOpSucceed;
}

int DependencyLoader<1>::MetaOperation_DeleteList(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                  void *) {
    if (pObj != nullptr)
        static_cast<DependencyLoader *>(pObj)->Clear();
    return eMetaOpSucceed;
}

void DependencyLoader<1>::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<DependencyLoader>(pDesc)
        .ClassFlags(eMetaClassFlag100000)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpMarker17>(&MetaOperation_DeleteList);
}

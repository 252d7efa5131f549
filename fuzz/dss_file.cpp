// Fuzz target for the dialog-system settings reader: arbitrary bytes become
// "dialog_system_settings.dss" in a memory-backed folder (FuzzStreamInput.h says how; the sample is
// settings our writer made, with groups of every category kind in both maps). The settings are
// loaded through the object cache; the groups of every node and child type id are collected, a
// node and a child of the tests' own kinds are initialised against them (their property sets take
// the groups' sets as parents), and a definition is added to each map. Whatever the input, nothing
// may crash, leak or read outside its memory, and a definition added after the load never takes
// an id a loaded definition has.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Dialog/Graph/DlgObjectProps.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Dialog/Graph/DlgTestKinds.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;
using namespace dlg_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        RegisterDlgTestKinds();
        {
            PropertySet groupSet;
            groupSet.SetKeyValue<int32_t>(Symbol("value"), 1);
            WriteFile("group.prop", groupSet);
            DlgSystemSettings sample(false);
            const int32_t categories[] = {1000, 1001, 1002, 2, 104};
            for (int32_t category : categories) {
                DlgObjectPropsMap::GroupDefinition *definition = sample.mPropsMapUser.AddGroupDefinition();
                definition->mGroupCat = category;
                definition->mhProps = Handle<PropertySet>(String("group.prop"));
            }
            DlgObjectPropsMap::GroupDefinition *old = sample.mPropsMapProduction.AddGroupDefinition();
            old->mVer = 1;
            old->mGroupCat = 2;
            WriteFile("sample.dss", sample);
        }
        Check(SplitPlainFile(fs.mDirectory.Get("sample.dss"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.dss"));
        ReleaseCache(cache);
    }
};

void CheckAdd(DlgObjectPropsMap &map) {
    const int32_t loaded = map.GetNumGroupDefinitions();
    const int32_t added = map.AddGroupDefinition()->GetUniqueID();
    for (int32_t i = 0; i < loaded; ++i)
        Check(map.GetGroupDefinition(i)->GetUniqueID() != added);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    std::vector<uint8_t> input(data, data + size);
    if (!FuzzStreamInput::Put(input.data(), input.size(), sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory,
                              DlgSystemSettings::kResourceName))
        return 0;
    if (DlgSystemSettings *settings = DlgSystemSettings::GetHandle().GetObject()) {
        for (int32_t kind : {1, 2}) {
            DlgObjectPropsMap *map = settings->GetPropsMap(kind);
            Check(map != nullptr);
            for (int32_t type = 0; type <= 108; ++type) {
                Set<Handle<PropertySet>> found;
                const bool node = map->CollectNodeGroupProps(type, found);
                const bool child = map->CollectChildGroupProps(type, found);
                const bool any = node || child;
                Check(any || found.IsEmpty());
            }
        }
        Check(settings->GetPropsMap(4) == nullptr);
        {
            TestDlgNodeBranch node;
            node.Initialize();
            TestDlgChild child;
            child.Initialize(true);
        }
        CheckAdd(settings->mPropsMapUser);
        CheckAdd(settings->mPropsMapProduction);
    }
    ReleaseCache(sWorld->cache);
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}

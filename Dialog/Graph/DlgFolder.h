// Folders of a graph dialog: each is a named child set of folder children, and each folder child
// is the head of one top-level chain (its link names the chain's first node). Folders exist only
// as data; a folder child has no runtime instance.
// Stored form (the member walk): "Baseclass_DlgObjIDOwner", "Baseclass_DlgChildSet",
// "Baseclass_TaskOwner", "mName" (a bare Symbol). A folder owns its children; a copy is deep.
#pragma once

#include "Dialog/Graph/DlgNode.h"

class DlgFolderChild : public DlgChild {
public:
    static constexpr const char kMetaTypeName[] = "class DlgFolderChild";
    static constexpr int32_t kTypeID = 105;

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }
    int32_t GetTypeID() const override { return kTypeID; }
    String GetTypeLabel() const override { return String("Chain:"); }
    // The "Folder Child" record (owner 18: any node kind); it is never in the child registry.
    DlgChildClassInfo *GetClassInfo() const override;

    // Member "Baseclass_DlgChild".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgFolder : public DlgObjIDOwner, public DlgChildSet, public TaskOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgFolder";

    DlgFolder() = default;
    DlgFolder(const DlgFolder &other) = default;
    ~DlgFolder() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }
    MetaClassDescription *GetChildClassDescription() const override;

    // Description flag 0x8; members "Baseclass_DlgObjIDOwner" (0x10, 0x20), "Baseclass_DlgChildSet"
    // (0x10, 0x20), "Baseclass_TaskOwner" (0x10), "mName".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Symbol mName;
};

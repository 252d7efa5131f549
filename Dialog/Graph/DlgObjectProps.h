// Object property sets of dialog objects and the property groups that give them parents.
//
// DlgObjectProps: up to three property sets per node or child, one per kind (1 user, 2
// production, 4 a third kind), made on first use; bit k of mFlags is set while the set of kind k
// exists. Stored as mFlags and then each present set in the "prop" form, kinds 1, 2, 4; a set
// without keys is left out with its bit cleared, and the object is unchanged by writing.
//
// Property groups ("dialog_system_settings.dss", a DlgSystemSettings): two maps of group
// definitions (user and production properties); a group names a property set and the category
// of objects it applies to (1000 every object, 1001 every node, 1002 every child, else a node or
// child type id). The sets of the groups that apply become parents of an object's own set of that
// kind. A map hands out ids to its definitions; after a load the next id lies past every loaded
// one, so two definitions never share an id. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/Flags.h"
#include "Core/UID.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class DlgNode;
class DlgChild;
class DlgObjectPropsOwner;
class LanguageResProxy;

class DlgObjectProps {
public:
    static constexpr const char kMetaTypeName[] = "class DlgObjectProps";
    enum Kind : int32_t { eUserProps = 1, eProductionProps = 2, eThirdProps = 4 };

    DlgObjectProps() = default;
    DlgObjectProps(const DlgObjectProps &other);
    DlgObjectProps &operator=(const DlgObjectProps &other);
    ~DlgObjectProps() { DeleteAllProps(); }

    bool HasProps(int32_t kind) const { return SlotOf(kind) != nullptr && *SlotOf(kind) != nullptr; }
    // The kind's set, made empty (and its bit set) when missing; null for a kind other than 1, 2, 4.
    PropertySet *GetProps(int32_t kind);
    PropertySet *PeekProps(int32_t kind) const { return SlotOf(kind) != nullptr ? *SlotOf(kind) : nullptr; }
    void DeleteProps(int32_t kind);
    void DeleteAllProps();
    // Imports the other's keys kind by kind (1, 2, 4), after deleting every set when asked.
    void CopyFrom(const DlgObjectProps &other, bool clearFirst);
    // Drops the kind's set when it holds no key of its own.
    void DropIfEmpty(int32_t kind);
    // The owner's parents of that kind replace the set's parents (see the header comment).
    void RefreshParents(int32_t kind, DlgObjectPropsOwner &owner);
    void RefreshAllParents(DlgObjectPropsOwner &owner);
    // Adds the language-record references among the kind's own keys (not the inherited ones):
    // the value of every own key of type LanguageResProxy; answers how many keys held one. The
    // language tools gather a dialog's records with it.
    int32_t CollectLangResProxies(int32_t kind, Set<LanguageResProxy *> &proxies);
    // The same for kinds 1, 2 and 4.
    int32_t CollectAllLangResProxies(Set<LanguageResProxy *> &proxies);

    // Member "mFlags"; operations 20, 15 and 4.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_ObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                         void *pUserData);

    Flags mFlags;

private:
    PropertySet *const *SlotOf(int32_t kind) const;
    PropertySet **SlotOf(int32_t kind) {
        return const_cast<PropertySet **>(static_cast<const DlgObjectProps *>(this)->SlotOf(kind));
    }
    // Whether the set holds no key of its own.
    static bool IsEmptySet(PropertySet *set);

    PropertySet *mpUserProps = nullptr;
    PropertySet *mpProductionProps = nullptr;
    PropertySet *mpThirdProps = nullptr;
};

class DlgObjectPropsOwner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgObjectPropsOwner";

    DlgObjectPropsOwner() = default;
    DlgObjectPropsOwner(const DlgObjectPropsOwner &) = default;
    DlgObjectPropsOwner &operator=(const DlgObjectPropsOwner &) = default;
    virtual ~DlgObjectPropsOwner() = default;

    // The parent sets of the owner's set of that kind (the property groups that apply to it);
    // answers whether any group contributed.
    virtual bool CollectParentProps(int32_t kind, Set<Handle<PropertySet>> &parents) = 0;

    // Member "mDlgObjectProps"; operation 20 (the member walk, then, reading, the parents of
    // kinds 1 and 2 again).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    DlgObjectProps mDlgObjectProps;
};

class DlgObjectPropsMap : public UID::Generator {
public:
    static constexpr const char kMetaTypeName[] = "class DlgObjectPropsMap";

    class GroupDefinition : public UID::Owner {
    public:
        static constexpr const char kMetaTypeName[] = "class DlgObjectPropsMap::GroupDefinition";
        enum : int32_t { eAllObjects = 1000, eAllNodes = 1001, eAllChildren = 1002 };

        MetaClassDescription *GetObjectMetaClassDescription() const override;
        // Whether the group applies to a node (or a child) of that type id.
        bool AppliesToNode(int32_t typeID) const {
            return mGroupCat == eAllObjects || mGroupCat == eAllNodes || mGroupCat == typeID;
        }
        bool AppliesToChild(int32_t typeID) const {
            return mGroupCat == eAllObjects || mGroupCat == eAllChildren || mGroupCat == typeID;
        }

        // Members "Baseclass_UID::Owner" (0x10), "mGroupCat", "mVer", "mhProps" (0x20 each);
        // operations 20 (the walk and the version-1 upgrade) and 4.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
        static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);

        int32_t mVer = 2;
        int32_t mGroupCat = eAllObjects;
        Handle<PropertySet> mhProps;
    };

    DlgObjectPropsMap() = default;
    DlgObjectPropsMap(const DlgObjectPropsMap &other) : UID::Generator() { Assign(other); }
    DlgObjectPropsMap &operator=(const DlgObjectPropsMap &other) {
        Assign(other);
        return *this;
    }
    ~DlgObjectPropsMap() override { Clear(); }

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // A definition with the defaults and the map's next id, appended.
    GroupDefinition *AddGroupDefinition();
    // Deletes every definition and restarts the ids at 1.
    void Clear();
    GroupDefinition *FindGroupDefinition(int32_t id) const;
    void RemoveGroupDefinition(int32_t id);
    void Assign(const DlgObjectPropsMap &other);
    int32_t GetNumGroupDefinitions() const { return mGroupDefinitions.GetSize(); }
    GroupDefinition *GetGroupDefinition(int32_t index) const {
        return index >= 0 && index < mGroupDefinitions.GetSize() ? mGroupDefinitions[index].get() : nullptr;
    }

    // The sets of the groups that apply to an object of that type id, ordered by name; answers
    // whether any group applied.
    bool CollectNodeGroupProps(int32_t nodeTypeID, Set<Handle<PropertySet>> &props) const;
    bool CollectChildGroupProps(int32_t childTypeID, Set<Handle<PropertySet>> &props) const;
    bool CollectNodeGroupProps(DlgNode &node, Set<Handle<PropertySet>> &props) const;
    bool CollectChildGroupProps(DlgChild &child, Set<Handle<PropertySet>> &props) const;

    // No members; operation 20: int32 count, then each definition.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    DCArray<Ptr<GroupDefinition>> mGroupDefinitions;
};

class DlgSystemSettings {
public:
    static constexpr const char kMetaTypeName[] = "class DlgSystemSettings";
    static constexpr const char kResourceName[] = "dialog_system_settings.dss";

    // Both maps empty, then, when "module_dlg_choice_presentation.prop" can be reached, a user
    // group of every child naming it.
    DlgSystemSettings() : DlgSystemSettings(true) {}
    // Without the default group (a probe for the description's offsets).
    explicit DlgSystemSettings(bool withDefaultGroup);

    static Handle<DlgSystemSettings> GetHandle();
    // The settings object (loaded when needed), or null when it cannot be had. Inside a
    // ReadScope the scope's handle reaches it; elsewhere it is looked up by name.
    static DlgSystemSettings *Reach();

    // Lives while a dialog is read: every node and child read refreshes its parents from the
    // settings, and one handle taken here reaches them instead of a look-up by name for each of
    // thousands of objects. The record and its loading are the same either way. Scopes nest (the
    // innermost answers); main thread only.
    class ReadScope {
    public:
        ReadScope();
        ~ReadScope();
        ReadScope(const ReadScope &) = delete;
        ReadScope &operator=(const ReadScope &) = delete;

    private:
        friend class DlgSystemSettings;
        Handle<DlgSystemSettings> mHandle;
        ReadScope *mpOuter;
    };
    // The map of kind 1 or 2; null for any other kind.
    DlgObjectPropsMap *GetPropsMap(int32_t kind);
    // Clears both maps of the loaded settings (loading them when needed).
    static void ClearAll();

    // Extension "dss"; members "mPropsMapUser", "mPropsMapProduction".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    DlgObjectPropsMap mPropsMapUser;
    DlgObjectPropsMap mPropsMapProduction;
};

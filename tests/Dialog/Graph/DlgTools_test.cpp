// The operations a game's tools use on graph dialogs, which the game itself never calls: the
// language records of object property sets and of a whole dialog, the refresh of every dialog's
// property-group parents after the groups changed, and the default "prefs_dlg.prop" (its bytes
// assembled here from the key table, and read back through the object cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Language/LanguageResProxy.h"
#include "tests/Dialog/Graph/DlgEngineKinds.h"

using namespace dlg_test;

namespace {

// Checks the tool-side operations by comparing what they leave behind with short expected lists.
// The two helpers below reduce sets of pointers or handles to sorted vectors, so a comparison does
// not depend on how a set happens to iterate. The tests put files into the fixture's memory folder
// first and reach dialogs, property sets and settings through handles after that, so the order of
// those steps matters. The preferences test also mounts a second folder, which the fixture owns
// and has to unmount.
DlgObjID ToolID(const char *text) { return DlgObjID(Symbol(text)); }

// The set holds pointers, so its order says nothing about the ids; sorting makes the result
// comparable. Two records with the same id stay two entries, so a record collected twice from
// different addresses would show.
std::vector<uint32_t> ProxyIdsOf(const Set<LanguageResProxy *> &proxies) {
    std::vector<uint32_t> ids;
    for (LanguageResProxy *proxy : proxies)
        ids.push_back(proxy->mID);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A null set gives an empty list, the same answer as a set without parents. Callers can therefore
// pass PeekProps results straight in, but a comparison cannot tell the two cases apart.
std::vector<std::string> ParentNamesOf(PropertySet *set) {
    std::vector<std::string> names;
    if (set == nullptr)
        return names;
    Set<Handle<PropertySet>> parents;
    set->GetParents(parents, false);
    for (const Handle<PropertySet> &parent : parents)
        names.push_back(parent.GetObjectName().c_str());
    std::sort(names.begin(), names.end());
    return names;
}

class DlgTools : public EngineKindsFixture {
protected:
    // The file system was given a raw pointer, so the folder is taken out of it while the object
    // still lives. The unique_ptr frees it later, when the fixture object itself is destroyed.
    void TearDown() override {
        if (mPreferences != nullptr)
            mFs.mFileSystem.RemoveDirectoryA(mPreferences.get());
        EngineKindsFixture::TearDown();
    }
    // Call this at most once in a test and before the code that writes preferences. A second call
    // would replace the owned folder while the file system still points to the first.
    metastream_test::AccessRecordingDirectory &Preferences() {
        mPreferences = std::make_unique<metastream_test::AccessRecordingDirectory>("M:\\Properties\\Preferences\\");
        mFs.mFileSystem.AddDirectory(mPreferences.get(), false);
        return *mPreferences;
    }
    // Stays null in tests that do not call Preferences(), which is what TearDown checks.
    std::unique_ptr<metastream_test::AccessRecordingDirectory> mPreferences;
};

// --- Language records -----------------------------------------------------------------------------

TEST_F(DlgTools, ObjectPropertiesGiveTheLanguageRecordsOfTheirOwnKeysKindByKind) {
    // Record 9 can be reached through the parent alone, while 99 is hidden by the set's own value
    // 11 under the same key. Neither may turn up in the results.
    MakeProp("group.prop", {Value("Inherited Text", LanguageResProxy(9)), Value("Shown Text", LanguageResProxy(99))});
    DlgObjectProps props;
    Set<LanguageResProxy *> none;
    EXPECT_EQ(props.CollectAllLangResProxies(none), 0) << "no sets, no records";
    PropertySet *user = props.GetProps(1);
    user->AddParent(Handle<PropertySet>(String("group.prop")), false);
    user->SetKeyValue<LanguageResProxy>(Symbol("Shown Text"), LanguageResProxy(11));
    // A key of another type, so the collection has something to filter out by type.
    user->SetKeyValue<int32_t>(Symbol("Count"), 3);
    props.GetProps(2)->SetKeyValue<LanguageResProxy>(Symbol("Production Text"), LanguageResProxy(12));
    props.GetProps(4)->SetKeyValue<LanguageResProxy>(Symbol("Third Text"), LanguageResProxy(14));
    // Without this guard the test could pass for the wrong reason: if the parent were not
    // attached, record 9 would be missing from the results anyway.
    ASSERT_TRUE(user->ExistKey(Symbol("Inherited Text"), true));

    const struct {
        int32_t mKind;
        std::vector<uint32_t> mIds;
    } kinds[] = {{1, {11}}, {2, {12}}, {4, {14}}};
    for (const auto &k : kinds) {
        Set<LanguageResProxy *> found;
        EXPECT_EQ(props.CollectLangResProxies(k.mKind, found), 1) << k.mKind;
        EXPECT_EQ(ProxyIdsOf(found), k.mIds) << k.mKind << ": own keys only, inherited ones and other types left out";
    }
    Set<LanguageResProxy *> all;
    // The result is the number of records found over all kinds: one each from 1, 2 and 4 makes 3.
    EXPECT_EQ(props.CollectAllLangResProxies(all), 3);
    EXPECT_EQ(ProxyIdsOf(all), (std::vector<uint32_t>{11, 12, 14}));
    // The set compares addresses, so this holds only if the collected pointer is the very value
    // stored under the key. An edit through it then changes the property set.
    EXPECT_TRUE(all.Contains(user->GetKeyValuePtr<LanguageResProxy>(Symbol("Shown Text"), false)))
        << "the set's own value, not a copy";
    // As bits, 3 would be 1 and 2 together; the zero shows that kinds are not combined as a mask.
    // It is also the count of this call, since the set passed in already holds three records.
    EXPECT_EQ(props.CollectLangResProxies(3, all), 0) << "no such kind";
}

TEST_F(DlgTools, ADialogGivesTheRecordsOfItsNodesLinesAndEveryObjectsPropertiesAndKeepsThemThroughAFile) {
    Dlg *d = LoadEveryKind("every_kind.dlog");
    ASSERT_NE(d, nullptr);
    Set<LanguageResProxy *> proxies;
    d->CollectLanguageResProxies(proxies);
    EXPECT_EQ(ProxyIdsOf(proxies), (std::vector<uint32_t>{101, 102, 555})) << "the exchange's two lines and the text node";
    auto *text = dynamic_cast<DlgNodeText *>(d->FindNode(ToolID("k-text")));
    ASSERT_NE(text, nullptr);
    // The collected pointer is the node's own member, not a temporary.
    EXPECT_TRUE(proxies.Contains(&text->mLangResProxy));

    // Records in the property sets of a node, of a choice and of a folder child, one per kind, and
    // one that a parent gives and no object owns.
    MakeProp("texts.prop", {Value("Group Text", LanguageResProxy(299))});
    DlgNode *exchange = d->FindNode(ToolID("k-exch"));
    ASSERT_NE(exchange, nullptr);
    PropertySet *user = exchange->mDlgObjectProps.GetProps(1);
    user->SetKeyValue<LanguageResProxy>(Symbol("Line Text"), LanguageResProxy(201));
    user->AddParent(Handle<PropertySet>(String("texts.prop")), false);
    d->FindChild(ToolID("ch-1"))->mDlgObjectProps.GetProps(2)->SetKeyValue<LanguageResProxy>(Symbol("Choice Text"),
                                                                                     LanguageResProxy(202));
    d->FindChild(ToolID("fc-k"))->mDlgObjectProps.GetProps(4)->SetKeyValue<LanguageResProxy>(Symbol("Chain Text"),
                                                                                      LanguageResProxy(203));
    // The three records from before, plus 201 from the node's kind 1, 202 from the choice's kind 2
    // and 203 from the folder child's kind 4. Record 299 is absent because it is only inherited.
    const std::vector<uint32_t> expected = {101, 102, 201, 202, 203, 555};
    proxies.Clear();
    d->CollectLanguageResProxies(proxies);
    EXPECT_EQ(ProxyIdsOf(proxies), expected);

    WriteBody(*d);
    // A name not used so far makes the cache read the written bytes rather than hand back the
    // dialog that is already loaded.
    mFs.mDirectory.Put("again.dlog", mFs.mDirectory.Get("written.bin"));
    Dlg *again = Handle<Dlg>(String("again.dlog")).GetObject();
    ASSERT_NE(again, nullptr);
    // The old entries point into the first dialog; dropping them leaves the ids of the reloaded
    // one alone to be compared.
    proxies.Clear();
    again->CollectLanguageResProxies(proxies);
    EXPECT_EQ(ProxyIdsOf(proxies), expected) << "the records written with the dialog are read back";
}

// --- Property groups ----------------------------------------------------------------------------------

TEST_F(DlgTools, RefreshingEveryDialogGivesItsNodesAndChildrenTheGroupsAsALoadWould) {
    for (const char *name : {"all.prop", "conditional.prop", "old_nodes.prop", "text.prop", "case.prop", "children.prop",
                             "production.prop", "added.prop"})
        MakeProp(name, {Value<int32_t>(name, 1)});
    // The settings must be in the folder before the first GetHandle().GetObject(), and loaded
    // before the dialogs, because the dialogs below already carry these groups' parents after
    // their load.
    mFs.mDirectory.Put(DlgSystemSettings::kResourceName, Wrap(ReadGenerated("groups.dss.body")));
    DlgSystemSettings *settings = DlgSystemSettings::GetHandle().GetObject();
    ASSERT_NE(settings, nullptr);
    Dlg *first = LoadEveryKind("first.dlog");
    Dlg *second = LoadEveryKind("second.dlog");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    DlgNode *text = first->FindNode(ToolID("k-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ParentNamesOf(text->mDlgObjectProps.PeekProps(1)),
              (std::vector<std::string>{"all.prop", "old_nodes.prop", "text.prop"}));
    DlgChild *folderChild = first->FindChild(ToolID("fc-k"));
    ASSERT_NE(folderChild, nullptr);
    // Taken before the groups change, as the reference for objects that the refresh must leave
    // alone.
    const std::vector<std::string> folderChildBefore = ParentNamesOf(folderChild->mDlgObjectProps.PeekProps(1));

    // The groups change: every object gains a group, text nodes lose theirs.
    DlgObjectPropsMap &groups = *settings->GetPropsMap(1);
    DlgObjectPropsMap::GroupDefinition *added = groups.AddGroupDefinition();
    added->mGroupCat = DlgObjectPropsMap::GroupDefinition::eAllObjects;
    added->mhProps = Handle<PropertySet>(String("added.prop"));
    // The text node's parents after the refresh lack text.prop, so this entry is the text nodes'
    // group.
    groups.RemoveGroupDefinition(3);
    EXPECT_EQ(ParentNamesOf(text->mDlgObjectProps.PeekProps(1)),
              (std::vector<std::string>{"all.prop", "old_nodes.prop", "text.prop"}))
        << "nothing follows the groups by itself";
    // A dialog the cache knows but cannot load, and records of other types, are passed over.
    Handle<Dlg> missing(String("missing.dlog"));

    RefreshObjectPropsOfAllDlgs();
    // What a dialog read now gets, object by object.
    Dlg *fresh = LoadEveryKind("fresh.dlog");
    ASSERT_NE(fresh, nullptr);
    // All three dialogs come from the same stored file, so an id from an older one finds its
    // counterpart in the fresh one.
    for (Dlg *d : {first, second}) {
        for (const Ptr<DlgNode> &node : d->mNodes) {
            DlgNode *model = fresh->FindNode(node->GetID());
            ASSERT_NE(model, nullptr);
            for (int32_t kind : {1, 2})
                EXPECT_EQ(ParentNamesOf(node->mDlgObjectProps.PeekProps(kind)),
                          ParentNamesOf(model->mDlgObjectProps.PeekProps(kind)))
                    << "node type " << node->GetTypeID() << ", kind " << kind;
            Set<Ptr<DlgChild>> children;
            node->CollectChildren(children);
            for (const Ptr<DlgChild> &child : children)
                EXPECT_EQ(ParentNamesOf(child->mDlgObjectProps.PeekProps(1)),
                          ParentNamesOf(fresh->FindChild(child->GetID())->mDlgObjectProps.PeekProps(1)))
                    << "child type " << child->GetTypeID();
        }
    }
    // Fixed names back up the comparison with the fresh dialog, which alone would also pass if
    // load and refresh shared a mistake. Here added.prop has come in and text.prop has gone.
    EXPECT_EQ(ParentNamesOf(text->mDlgObjectProps.PeekProps(1)), (std::vector<std::string>{"added.prop", "all.prop", "old_nodes.prop"}));
    EXPECT_EQ(ParentNamesOf(second->FindChild(ToolID("case-1"))->mDlgObjectProps.PeekProps(1)),
              (std::vector<std::string>{"added.prop", "all.prop", "case.prop", "children.prop"}));
    EXPECT_EQ(ParentNamesOf(folderChild->mDlgObjectProps.PeekProps(1)), folderChildBefore)
        << "folder children are no node's children: they keep their parents";
    EXPECT_EQ(missing.GetObject(), nullptr);
}

// --- The default preferences ---------------------------------------------------------------------------

TEST_F(DlgTools, TheDefaultDialogPreferencesAreTheTablesKeysWrittenLikeEveryPreferenceFile) {
    metastream_test::AccessRecordingDirectory &folder = Preferences();
    // An older file stands there, read-only as preference files are kept.
    folder.Put("prefs_dlg.prop", "old");
    ASSERT_TRUE(WriteDefaultDlgPrefs());
    EXPECT_EQ(folder.mChanges, (std::vector<std::pair<std::string, int32_t>>{{"prefs_dlg.prop", 1}, {"prefs_dlg.prop", 2}}))
        << "writable for the write, read-only after it";
    EXPECT_FALSE(mFs.mDirectory.Has("prefs_dlg.prop")) << "below the data root's Properties\\Preferences\\";

    // Version 1, no flags, no parents; two groups in either order: the bools in ascending key order,
    // and the empty handle (its name, an empty String).
    const Symbol debugging("Dialog Debugging Mode"), enable("Enable Dialog System 2.0");
    // The writer orders keys by hash value, not by text, so the expected order is worked out from
    // the hashes.
    const bool debuggingFirst = debugging.mCrc64 < enable.mCrc64;
    // One type group: the type's symbol, the number of keys, then key and value pairs. A false
    // bool is stored as the character '0', not as a zero byte.
    const std::string bools = Sym(Symbol("bool")) + U32(2) + Sym(debuggingFirst ? debugging : enable) + "0" +
                              Sym(debuggingFirst ? enable : debugging) + "0";
    const std::string handles =
        Sym(Symbol("Handle<PropertySet>")) + U32(1) + Sym(Symbol("Choice Presentation Properties")) + Text("");
    // A block's length counts its own four bytes, so the parent block is 8 followed by a parent
    // count of 0.
    const std::string head = U32(1) + U32(0) + Block(U32(0));
    const std::string body = metastream_test::BodyOfWrittenFile(folder.Get("prefs_dlg.prop"));
    // The order of the two type groups is left open; everything inside a group is fixed.
    EXPECT_TRUE(body == head + Block(U32(2) + bools + handles) || body == head + Block(U32(2) + handles + bools));

    Handle<PropertySet> written(String("prefs_dlg.prop"));
    PropertySet *prefs = written.GetObject();
    ASSERT_NE(prefs, nullptr);
    Set<Symbol> keys;
    prefs->GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 3);
    for (const char *key : {"Dialog Debugging Mode", "Enable Dialog System 2.0"}) {
        // Starts as the opposite of the expected value, so a read that leaves it untouched fails
        // the check below.
        bool value = true;
        EXPECT_TRUE(prefs->GetKeyValue<bool>(Symbol(key), value, 0)) << key;
        EXPECT_FALSE(value) << key;
    }
    // Starts with a name for the same reason: it can only be null afterwards if the stored empty
    // handle was assigned.
    Handle<PropertySet> presentation(String("x.prop"));
    EXPECT_TRUE(prefs->GetKeyValue<Handle<PropertySet>>(Symbol("Choice Presentation Properties"), presentation, 0));
    EXPECT_TRUE(presentation.IsNull());
}

} // namespace

// A text object that names a graph dialog and one of its nodes shows that text node's line. The
// dialog is written by our writer and loaded through the object cache: start -> text node "title"
// -> exchange "talk" (one line) -> exit "bye", and a text node "plain" without a record.
#include <memory>
#include <string>
#include <vector>

#include "Dialog/Graph/DlgNodeExchange.h"
#include "Language/Font.h"
#include "Language/LanguageRes.h"
#include "Render/Scene/RenderObject_Text.h"
#include "tests/Dialog/GraphRuntime/DlgRunTestSupport.h"
#include "tests/Dialog/PlainFontSupport.h"

namespace {

using namespace dlg_run_test;

// Language record ids: (project << 21) | (database << 12) | local.
constexpr uint32_t kTitleRecord = (1u << 21) | (1u << 12) | 50u;
constexpr uint32_t kLineRecord = (1u << 21) | (1u << 12) | 51u;

class TextFromDlg : public DlgRunFixture {
protected:
    void SetUp() override {
        DlgRunFixture::SetUp();
        mpCache->AddCachedObject(String("plain.font"), dialog_test::MakePlainFont());
    }
    void TearDown() override {
        mObjects.clear();
        DlgRunFixture::TearDown();
    }

    // Gives a dialog's language database a record of one localised text.
    static void PutRecord(Dlg &dlg, uint32_t id, const char *text) {
        LanguageRes &res = dlg.mLangDB.mLanguageResources[ULong32(id)];
        res.mID = id;
        LanguageResLocal variant;
        variant.mText = text;
        res.mLocalData.Add(variant);
    }

    // The dialog written under "text_source.dlog" and loaded back through the object cache.
    Dlg *LoadTextSource() {
        Dlg dlg;
        Node<DlgNodeStart>(dlg, "start", "title");
        Node<DlgNodeText>(dlg, "title", "talk")->mLangResProxy = LanguageResProxy(kTitleRecord);
        auto *talk = Node<DlgNodeExchange>(dlg, "talk", "bye");
        talk->mEntries.Add({1, DlgNodeExchange::Entry::eLine});
        talk->GetOrCreateLineCollection()->mLines[1].mLangResProxy = LanguageResProxy(kLineRecord);
        Node<DlgNodeExit>(dlg, "bye");
        Node<DlgNodeText>(dlg, "plain");
        PutRecord(dlg, kTitleRecord, "[calm]Welcome to the archive.{nod}");
        PutRecord(dlg, kLineRecord, "Tell me about the archive.");
        return Store(dlg, "text_source.dlog");
    }

    RenderObject_Text &NewText(const char *dlgName, const char *nodeName) {
        mObjects.push_back(std::make_unique<RenderObject_Text>(nullptr));
        RenderObject_Text &t = *mObjects.back();
        t.SetFont(Handle<Font>(String("plain.font")));
        t.SetText(String("before"));
        t.SetDlg(DlgHandle(dlgName));
        t.SetDlgNodeName(String(nodeName));
        return t;
    }

    std::vector<std::unique_ptr<RenderObject_Text>> mObjects;
};

TEST_F(TextFromDlg, TheWrittenDialogLoadsWithItsNamedNodesAndRecords) {
    Dlg *dlg = LoadTextSource();
    ASSERT_NE(dlg, nullptr);
    for (const char *name : {"start", "title", "talk", "bye", "plain"})
        EXPECT_NE(dlg->FindNodeByName(Symbol(name)), nullptr) << name;
    auto *title = dynamic_cast<DlgNodeText *>(dlg->FindNodeByName(Symbol("title")));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->mLangResProxy.mID, kTitleRecord);
    EXPECT_EQ(std::string(title->mLangResProxy.GetText(true).c_str()), "[calm]Welcome to the archive.{nod}")
        << "the record travels with the dialog";
}

// Each name and dialog, and the text the layout leaves: a text node's own line, markup removed;
// anything else leaves the text as it was.
TEST_F(TextFromDlg, TheLayoutTakesTheNamedTextNodesLineAndNothingElse) {
    ASSERT_NE(LoadTextSource(), nullptr);
    struct Case {
        const char *dlg, *node, *expected, *why;
    } cases[] = {
        {"text_source.dlog", "title", "Welcome to the archive.", "a text node: its record, markup stripped"},
        {"text_source.dlog", "TITLE", "Welcome to the archive.", "names compare without case"},
        {"text_source.dlog", "talk", "before", "an exchange is no text node: its first line is not taken"},
        {"text_source.dlog", "start", "before", "the node bearing the name must be the text node"},
        {"text_source.dlog", "plain", "", "a text node without a record gives the empty text"},
        {"text_source.dlog", "nobody", "before", "no node of that name"},
        {"text_source.dlog", "", "before", "no node name"},
        {"absent.dlog", "title", "before", "a dialog that does not exist"},
        {"", "title", "before", "no dialog"},
    };
    for (const Case &c : cases) {
        RenderObject_Text &text = NewText(c.dlg, c.node);
        ASSERT_TRUE(text.mbLayoutDirty) << c.why;
        text.Layout();
        EXPECT_EQ(std::string(text.mText.c_str()), c.expected) << c.why;
        EXPECT_FALSE(text.mbLayoutDirty) << c.why;
    }
    EXPECT_EQ(Count("title"), 0) << "resolving the text counts no execution";
}

TEST_F(TextFromDlg, TheResolvedTextIsLaidOutAndFollowsANewNodeName) {
    ASSERT_NE(LoadTextSource(), nullptr);
    RenderObject_Text &text = NewText("text_source.dlog", "title");
    text.Layout();
    ASSERT_EQ(std::string(text.mText.c_str()), "Welcome to the archive.");
    // 23 characters on one page: the page table covers the resolved text, not "before".
    ASSERT_EQ(text.mPageStarts.GetSize(), 2);
    EXPECT_EQ(text.mPageStarts[1], 23);
    EXPECT_EQ(text.miNumVerts, 4 * 23);

    // Wrapped, left-justified, at 100 glyph units (ten of the font's 10-wide glyphs): the words
    // are 70, 20, 30 and 80 wide with 10-wide spaces, so the lines are "Welcome to ", "the " and
    // "archive." (each with the space that ended it).
    TextAlignmentType left;
    left.mAlignmentType = static_cast<int32_t>(RenderObject_Text::eLeft);
    text.SetAlignmentHorizontal(left);
    text.SetWrapWidth(1.0f);
    text.Layout();
    DCArray<String> lines;
    EXPECT_EQ(text.GetLines(&lines, String()), 3);
    ASSERT_EQ(lines.GetSize(), 3);
    EXPECT_EQ(std::string(lines[0].c_str()), "Welcome to ");
    EXPECT_EQ(std::string(lines[1].c_str()), "the ");
    EXPECT_EQ(std::string(lines[2].c_str()), "archive.");

    // A changed record shows at the next layout; a new name marks the layout dirty.
    Dlg *dlg = DlgHandle("text_source.dlog").GetObject();
    ASSERT_NE(dlg, nullptr);
    dlg->mLangDB.mLanguageResources[ULong32(kTitleRecord)].mLocalData[0].mText = "{loud}Closed!";
    text.SetDlgNodeName(String("title"));
    EXPECT_FALSE(text.mbLayoutDirty) << "the same name changes nothing";
    text.Layout();
    EXPECT_EQ(std::string(text.mText.c_str()), "Closed!");
    text.SetDlgNodeName(String("nobody"));
    EXPECT_TRUE(text.mbLayoutDirty);
    text.Layout();
    EXPECT_EQ(std::string(text.mText.c_str()), "Closed!") << "no node keeps the text";
}

TEST_F(TextFromDlg, WithoutAFontTheDialogIsNotAsked) {
    ASSERT_NE(LoadTextSource(), nullptr);
    RenderObject_Text &text = NewText("text_source.dlog", "title");
    text.SetFont(Handle<Font>());
    text.Layout();
    EXPECT_EQ(std::string(text.mText.c_str()), "before") << "the layout stops before the text source";
}

} // namespace

// The demo's classic dialog "courtyard.dlg", which tools/generators/dialog_resources.py wrote from
// demo/dialogs/courtyard.dlg.txt and demo-pack packed: loaded by name from the packed demo archive
// on an installed game's folders, its tree checked against the recipe, its lines read from the
// demo's English language database, and saved again equal to the generator's bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Dialog/Classic/DialogResource.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/GameApp/Demo/DemoArchiveSupport.h"

namespace demo_classic_dialog_test {

// Reads a file's bytes in binary mode, so no newline translation changes them before they are
// compared. A file that cannot be opened gives an empty string rather than a failure, so a caller
// has to tell the two apart itself.
std::string ReadWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DemoClassicDialog : public demo_archive_test::DemoArchiveFixture {};

TEST_F(DemoClassicDialog, TheCourtyardDialogLoadsFromThePackAndSavesTheGeneratorsBytes) {
    // Set before any line is read: the lines below are checked by record number, and their prefix
    // and text come from the current language database.
    LanguageDatabase::SetCurrent(String("english.langdb"));
    DialogResource *res = Handle<DialogResource>(String("courtyard.dlg")).GetObject();
    ASSERT_NE(res, nullptr);
    DialogDialog *greeting = res->FindDialogByName(String("greeting"));
    ASSERT_NE(greeting, nullptr);
    DialogBranch *start = greeting->GetStartBranch();
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start->mEnterItems.GetSize(), 1);
    // The two size checks come first because the item at index 0 is dereferenced below without a
    // null check.
    ASSERT_EQ(start->mItems.GetSize(), 2);
    DialogItem *enter = start->GetItem(DialogBranch::eEnterItems, 0);
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->mName, String("Enter 1"));
    EXPECT_EQ(start->GetItem(DialogBranch::eItems, 0)->mName, String("ask about the lamp"));
    // The lookup ignores letter case: the exchange chores test finds the same item as "say
    // goodbye".
    DialogItem *goodbye = start->FindItemByName(DialogBranch::eItems, String("Say Goodbye"));
    ASSERT_NE(goodbye, nullptr);
    EXPECT_EQ(goodbye->mExitTrigger, 2);
    DialogExchange *exchange = enter->GetExchange(0);
    ASSERT_NE(exchange, nullptr);
    DialogLine *line = exchange->GetLine(0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->mLangResProxy.mLangID, 10);
    EXPECT_EQ(std::string(line->mLangResProxy.GetPrefix(true).c_str()), "KEEPER");
    // The text is expected with its braced commands still in it, just as the record holds them.
    EXPECT_EQ(std::string(line->mLangResProxy.GetText(true).c_str()),
              "{look at HERO} Good evening.{pause 0.5} The lamp is lit at dusk.");
    EXPECT_EQ(std::string(goodbye->GetName(false).c_str()), "say goodbye");
    // The lamp's answer: one exchange of the hero's two lines, records 3 and 4, in that order.
    DialogItem *lamp = start->GetItem(DialogBranch::eItems, 0);
    ASSERT_EQ(lamp->mExchanges.GetSize(), 1);
    DialogExchange *answer = lamp->GetExchange(0);
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(answer->GetLine(0), nullptr);
    ASSERT_NE(answer->GetLine(1), nullptr);
    EXPECT_EQ(answer->GetLine(0)->mLangResProxy.mLangID, 3);
    EXPECT_EQ(answer->GetLine(1)->mLangResProxy.mLangID, 4);
    EXPECT_EQ(answer->GetNumLines(), 2);
    EXPECT_EQ(std::string(answer->GetLine(1)->mLangResProxy.GetText(true).c_str()), "Careful now.");
    // Records 3 and 4 are the lamp answer's lines and are used once each; 11 is used by no line of
    // this dialog.
    EXPECT_EQ(res->CountLanguageResourceUses(3), 1);
    EXPECT_EQ(res->CountLanguageResourceUses(4), 1);
    EXPECT_EQ(res->CountLanguageResourceUses(11), 0);
    EXPECT_TRUE(res->HasValidUIDs());
    EXPECT_EQ(line->mParentID, int32_t(exchange->mUID));

    const std::string path = mTree.Disk("start/written.dlg");
    {
        MetaStream out;
        ASSERT_TRUE(out.Open(String(path.c_str()), MetaStream::eMetaStream_Write));
        // The file is written plain, since SplitPlainFile below has to read its class list and
        // body.
        out.SetScrambled(false);
        ASSERT_EQ(PerformMetaSerialize(res, &out), eMetaOpSucceed);
        // Closed, and the result checked, inside the scope, so the file is complete before it is
        // read back.
        ASSERT_TRUE(out.Close());
    }
    std::vector<metastream_test::GeneratedClass> classes;
    std::string body;
    // Just the body is compared; the class list in front of it is split off and left out.
    ASSERT_TRUE(metastream_test::SplitPlainFile(ReadWhole(path), classes, body));
    const std::string generated = ReadWhole(std::string(DLG_BODIES_DIR) + "/demo-courtyard.dlg.txt.body");
    // Catches a missing generated file, which ReadWhole would give as an empty string.
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(body, generated);
}

} // namespace demo_classic_dialog_test

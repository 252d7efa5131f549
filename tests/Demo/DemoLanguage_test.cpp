// The demo's lines: the engine runs in this process on the demo's packed data, whose "english.langdb"
// and "german.langdb" tools/generators/language_resources.py wrote from demo/language/. The boot
// script prints the courtyard's title from the current (English) database; after the greeting the
// courtyard's thread switches to the German database, prints the title and the game language
// (the German folder under "Localized" opens with it), and switches back to English.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/LocalizeInfo.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoLanguage : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        InstallLanguageSubsystem();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        DemoPlayFixture::TearDown();
    }
};

TEST_F(DemoLanguage, TheDemoPrintsItsTitleInEnglishThenGermanAndSwitchesBack) {
    mTree.MakeFolder("data/Localized/english");
    mTree.MakeFolder("data/Localized/german");
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    bool done = false;
    for (int frame = 0; frame < 120 && !done; ++frame) {
        GameEngine::Loop();
        done = Printed("language: ").size() >= 2;
    }
    ASSERT_TRUE(done) << "the courtyard's thread switched the language twice";
    EXPECT_EQ(Printed("title: "),
              (std::vector<std::string>{"title: The Courtyard", "title: Der Innenhof"}));
    EXPECT_EQ(Printed("language: "), (std::vector<std::string>{"language: german", "language: english"}));
    EXPECT_EQ(std::string(LanguageDatabase::GetCurrentHandle().GetObjectName().c_str()), "english.langdb");
    EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), "english");

    // The greeting of both databases, byte for byte (the German one in Latin-1).
    Handle<LanguageDatabase> german(String("german.langdb"));
    Handle<LanguageDatabase> english(String("english.langdb"));
    ASSERT_NE(german.GetObject(), nullptr);
    ASSERT_NE(english.GetObject(), nullptr);
    const LanguageResource *hallo = german->GetResource(2);
    const LanguageResource *hello = english->GetResource(2);
    ASSERT_NE(hallo, nullptr);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(std::string(hallo->mText.c_str(), hallo->mText.size()), "Gr\xfc\xdf dich, Besucher! Willkommen.");
    EXPECT_EQ(std::string(hallo->mPrefix.c_str()), "HERO");
    EXPECT_EQ(std::string(hello->mText.c_str()), "Hello, visitor! Welcome.");
    EXPECT_EQ(std::string(Handle<LanguageResource>(String("1.langres"))->mText.c_str()), "The Courtyard");
}

} // namespace

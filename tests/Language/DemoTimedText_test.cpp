// The hero's answer about the lamp as timed text, on the demo's packed data: records 3 ("Mind the
// lamp, it is hot.", voiced by "hero_lamp.vox", which sound-tool made at 1.5 s, with the phoneme
// keys of "hero_lamp_line.anm") and 4 ("Careful now.", voiced by "hero_careful.vox", made at
// 1.2 s, with the phoneme keys of "hero_careful_line.anm") of "english.langdb", loaded from the
// packed demo archive, played as an exchange without a chore at 50 ms frames. Each line shows in
// turn (the subtitle callbacks print its text) and lasts its voice, which sounds while it shows;
// each line's lip sync loads with its phoneme track.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Classic/DialogElements.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/Subtitle.h"
#include "Language/TimedText.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "tests/GameApp/Demo/DemoArchiveSupport.h"

namespace {

class DemoTimedText : public demo_archive_test::DemoArchiveFixture {
protected:
    void SetUp() override {
        DemoArchiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        ASSERT_TRUE(SoundSystem::Initialize());
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("demo.aam"));
        LanguageDatabase::SetCurrent(String("english.langdb"));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
        Printed().clear();
        Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&DemoTimedText::OnCreate));
    }
    void TearDown() override {
        mText.reset();
        Subtitle::ClearAllCallbackLists();
        PlaybackController::KillAll();
        DemoArchiveFixture::TearDown();
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }

    // The boot script's part: a subtitle that comes into view prints its line.
    static std::vector<std::string> &Printed() {
        static std::vector<std::string> sPrinted;
        return sPrinted;
    }
    static void OnCreate(int32_t id) {
        Subtitle *subtitle = Subtitle::FindById(id);
        LanguageResource *record = subtitle != nullptr ? subtitle->mhLanguageResource.GetObject() : nullptr;
        Printed().push_back(record != nullptr ? std::string(record->GetText().c_str()) : "?");
    }

    DialogResource mResource;
    std::unique_ptr<TimedText> mText;
};

TEST_F(DemoTimedText, TheAnswerAboutTheLampPlaysLineByLineTimedByTheVoiceThenByTheText) {
    DialogExchange exchange(&mResource);
    for (int32_t id : {3, 4}) {
        int32_t lineID = 0;
        LanguageResourceProxy &proxy = mResource.CreateLine(&lineID)->mLangResProxy;
        proxy.mLangID = id;
        proxy.RefreshFromDB();
        exchange.mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
    }
    LanguageResource *first = LanguageDatabase::GetCurrent()->GetResource(3);
    LanguageResource *second = LanguageDatabase::GetCurrent()->GetResource(4);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each line's lip sync: its phoneme track, as the recipe writes it.
    for (auto [line, seconds] : {std::pair<LanguageResource *, float>{first, 1.5f}, {second, 1.2f}}) {
        Animation *lipSync = line->FindLipsyncAnimation().GetObject();
        ASSERT_NE(lipSync, nullptr);
        EXPECT_FLOAT_EQ(lipSync->mLength, seconds);
        ASSERT_EQ(lipSync->mValues.GetSize(), 1);
        EXPECT_EQ(lipSync->mValues[0]->mName, Symbol("Phoneme"));
    }

    mText = std::make_unique<TimedText>(1, Ptr<DialogExchange>(&exchange));
    std::vector<float> lengths;
    std::vector<std::string> voiced;
    // A new line is told by its subtitle's id: the next line's subtitle may be made where the one
    // just deleted was.
    int32_t seen = 0;
    for (int frame = 0; frame < 100 && !mText->IsFinished(); ++frame) {
        PlaybackController::UpdateAll(0.05f, 0.05f);
        Sound::UpdateAll();
        Periodic::UpdateAll();
        const Subtitle *now = mText->mpSubtitle;
        if (now != nullptr && now->GetID() != seen && now->GetControllerPtr() != nullptr) {
            lengths.push_back(mText->mpLineController->GetLength());
            // The voice that sounds on the line's controller.
            std::string voice;
            for (Sound *s = Sound::GetList().GetHead(); s != nullptr; s = LinkedList<Sound, 0>::Next(s))
                if (s->GetPlaybackController() == mText->mpLineController.get())
                    voice = s->GetSoundData().GetObjectName().c_str();
            voiced.push_back(voice);
        }
        seen = now != nullptr ? now->GetID() : 0;
    }
    EXPECT_TRUE(mText->IsFinished());
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Mind the lamp, it is hot.", "Careful now."}));
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_FLOAT_EQ(lengths[0], 1.5f) << "the voice's length (16 kHz, 24000 samples)";
    EXPECT_FLOAT_EQ(lengths[1], 1.2f) << "the voice's length (16 kHz, 19200 samples)";
    EXPECT_EQ(voiced, (std::vector<std::string>{"hero_lamp.vox", "hero_careful.vox"}));
}

} // namespace

// Timed text: lines one after another on one controller, or a chore generated from them.
#include "Language/TimedText.h"

#include <cmath>

#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Dialog/Classic/DialogElements.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/Subtitle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"

namespace {

// Takes effect only when the engine's minimum is negative or not finite; a configured 0 is
// accepted as it is.
constexpr float kTimedTextDefaultMinSeconds = 1.0f;
// Value kind of a chore resource's control curves (the top byte of a value's flags).
constexpr uint32_t kTimedTextControlKind = 7u << 24;
// Chore resource bits a line track reads for its subtitle's sequence marks.
constexpr uint32_t kTimedTextBeginsSequence = 0x100;
constexpr uint32_t kTimedTextEndsSequence = 0x200;

// The agent that speaks a record: its prefix through the actor map, then the dialog runtime's
// agent-name overrides (the lip sync finds its agent the same way).
String TimedTextSpeakerAgent(const LanguageResource &record) {
    String name = ActorAgentMapper::GameActorToAgent(record.GetPrefix());
    if (const String *mapped = DialogInstance::GetAgentNameOverrides().GetValue(name))
        name = *mapped;
    return name;
}

// The same test as Subtitle::HasText, so the sequence marks are placed on lines whose subtitles
// have text to announce, and a line of pure markup gets none.
bool TimedTextHasText(const LanguageResource &record) {
    String text = record.GetText();
    StripTextMarkup(text);
    return !text.empty();
}

// A control curve of a generated line track.
KeyframedValue<float> *TimedTextCurve(const char *name) {
    auto *curve = new KeyframedValue<float>();
    curve->mName = Symbol(name);
    curve->mFlags = kTimedTextControlKind;
    return curve;
}

void TimedTextKey(KeyframedValue<float> *curve, float time, float value, int32_t tangent) {
    auto *sample = curve->mSamples.Emplace();
    sample->mTime = time;
    sample->mValue = value;
    sample->mTangentMode = tangent;
}

// One line track of a generated chore: the record, shown from `start` for `length` seconds (its
// time runs 0 to 1 of its length there, and it contributes only there).
ChoreResource *TimedTextLineTrack(const LanguageResource &record, float start, float length) {
    // For a start of 2 and a length of 3 the block covers 2 to 5, the time curve goes from 0 at 2
    // to 1 at 5, and the contribution steps to 1 at 2 and back to 0 at 5, just where the next
    // line's track begins.
    auto *track = new ChoreResource();
    track->mResName = record.GetName();
    track->mResLength = length;
    track->mhObject.SetByName(record.GetName());
    track->mBlocks.Add(ChoreResource::Block(start, start + length, false, 1.0f, false));
    KeyframedValue<float> *time = TimedTextCurve("time");
    TimedTextKey(time, start, 0.0f, eTangentKnot);
    TimedTextKey(time, start + length, 1.0f, eTangentKnot);
    time->UpdateReciprocals();
    KeyframedValue<float> *contribution = TimedTextCurve("contribution");
    // A line that starts at 0 already has its first key there, so the leading zero key is left out
    // instead of putting two keys at the same time.
    if (start > 0.0f)
        TimedTextKey(contribution, 0.0f, 0.0f, eTangentStepped);
    TimedTextKey(contribution, start, 1.0f, eTangentStepped);
    TimedTextKey(contribution, start + length, 0.0f, eTangentStepped);
    contribution->UpdateReciprocals();
    track->GetControlAnimation().mValues.Add(Ptr<AnimationValueInterfaceBase>(time));
    track->GetControlAnimation().mValues.Add(Ptr<AnimationValueInterfaceBase>(contribution));
    return track;
}

// The line of the exchange's i-th line element, or null.
const LanguageResourceProxy *TimedTextProxyOf(DialogExchange *exchange, int32_t i) {
    DialogLine *line = exchange->GetLine(i);
    return line != nullptr ? &line->mLangResProxy : nullptr;
}

// The speaker of a line is an action actor (its lines are acted, not spoken).
bool TimedTextIsActionLine(const LanguageResourceProxy &proxy) {
    // The prefix as the proxy last copied it.
    LanguageResourceProxy &mutableProxy = const_cast<LanguageResourceProxy &>(proxy);
    return ActorAgentMapper::GameIsActionActor(mutableProxy.GetPrefix(false));
}

} // namespace

// Hands out a reference to the one word shared by all timed text: a write through it changes the
// flags for whatever reads them next.
uint32_t &TimedText::GetFlags() {
    static uint32_t sFlags = 0;
    return sFlags;
}

// ---- Durations ------------------------------------------------------------------------------------

float TimedText::GetTextSeconds(const String &text) {
    // With 0.05 seconds per letter and a minimum of 1, a stripped text of 40 letters gives 2
    // seconds, and one of 10 gives 0.5, raised to 1. The result is never below kMinLineSeconds,
    // even when the configured minimum is.
    String stripped = text;
    StripTextMarkup(stripped);
    float perLetter = GameEngine::GetTimedTextSecondsPerLetter();
    float minimum = GameEngine::GetTimedTextMinSeconds();
    // NaN fails every ordering comparison, so the range test alone would let it through; a bad
    // rate becomes 0 and leaves the minimum to decide the length.
    if (!std::isfinite(perLetter) || perLetter < 0.0f)
        perLetter = 0.0f;
    if (!std::isfinite(minimum) || minimum < 0.0f)
        minimum = kTimedTextDefaultMinSeconds;
    float seconds = static_cast<float>(stripped.size()) * perLetter;
    if (!(seconds >= minimum))
        seconds = minimum;
    return seconds < kMinLineSeconds ? kMinLineSeconds : seconds;
}

// A usable voice recording decides the length; a missing, unusable, too short or non-finite one
// falls back to the text. voiceOut is written only in the first case, so a caller that starts with
// an empty handle can tell from it whether there is a sound to play.
float TimedText::GetLineSeconds(const LanguageResource &record, Handle<SoundData> *voiceOut) {
    const Handle<SoundData> voice = record.FindVoiceData();
    if (!voice.IsNull() && PropertySet::IsUsable(voice)) {
        if (SoundData *data = voice.GetObject()) {
            const float length = data->GetLength();
            if (std::isfinite(length) && length >= kMinLineSeconds) {
                if (voiceOut != nullptr)
                    *voiceOut = voice;
                return length;
            }
        }
    }
    return GetTextSeconds(record.GetText());
}

// ---- Life -----------------------------------------------------------------------------------------

TimedText::TimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange) : miDlgInstanceID(dlgInstanceID) {
    mbChoreMode = UsesCreateChores();
    if (mbChoreMode)
        StartChore(exchange);
    else
        StartLines(exchange);
}

TimedText::~TimedText() {
    // The controllers may outlive this object, so its stop callbacks must come off them. The
    // subtitle is deleted by hand, because line mode does not attach it to the controller; it
    // holds its own reference, so it can still unregister after mpLineController is dropped.
    const StopCallback mine(this, &TimedText::OnControllerStopped);
    if (mpLineController) {
        DeleteEqualCallback(mpLineController->mStopCallbacks, mine);
        mpLineController = nullptr;
    }
    delete mpSubtitle;
    mpSubtitle = nullptr;
    mLines.Clear();
    if (mpChoreController) {
        DeleteEqualCallback(mpChoreController->mStopCallbacks, mine);
        if (Chore *chore = mpChoreController->GetObjData<Chore>(Symbol(kGeneratedChoreName), false))
            chore->SetOwnerInfo(nullptr);
        mpChoreController = nullptr;
    }
}

void TimedText::StartChore(Ptr<DialogExchange> exchange) {
    Handle<Chore> handle = CreateChore(exchange);
    Chore *chore = handle.GetObject();
    if (chore == nullptr || !(chore->mLength >= kMinLineSeconds)) {
        // Nothing to play: no controller, and the dialog goes on at the first frame.
        if (chore != nullptr) {
            // The handle must let go before the delete, or it would still refer to a chore that no
            // longer exists.
            chore->SetOwnerInfo(nullptr);
            handle.Clear();
            delete chore;
        }
        mbAdvance = true;
        return;
    }
    Ptr<PlaybackController> controller(PlaybackController::New());
    if (!controller) {
        chore->SetOwnerInfo(nullptr);
        handle.Clear();
        delete chore;
        mbAdvance = true;
        return;
    }
    mpChoreController = controller;
    controller->SetFlags(PlaybackController::eGeneratedChore);
    controller->SetTime(0.0f);
    controller->SetContribution(1.0f);
    controller->mStopCallbacks.AddTail(new StopCallback(this, &TimedText::OnControllerStopped));
    // From here the chore belongs to the controller, so this object no longer deletes it; the
    // destructor finds it again by the same name.
    controller->AddObjData<Chore>(chore, Symbol(kGeneratedChoreName));
    // The lines' subtitles learn their dialog instance while the chore sets up.
    const int32_t previous = DialogInstance::GetCurrentInstanceID();
    DialogInstance::SetCurrentInstanceID(miDlgInstanceID);
    chore->CreateInstance(kGeneratedChorePriority, nullptr, controller);
    // The current id is shared state, so it is put back; otherwise subtitles set up later would be
    // counted to this instance.
    DialogInstance::SetCurrentInstanceID(previous);
    controller->Play();
}

void TimedText::StartLines(Ptr<DialogExchange> exchange) {
    mpLineController = PlaybackController::New();
    // Without a controller the lines are still gathered, but the first Advance then drops them and
    // finishes, so the dialog is not held up.
    if (mpLineController) {
        mpLineController->SetTime(0.0f);
        mpLineController->SetContribution(1.0f);
        mpLineController->mStopCallbacks.AddTail(new StopCallback(this, &TimedText::OnControllerStopped));
        auto *id = new DialogInstance::InstanceID();
        id->mID = miDlgInstanceID;
        // Must be attached before PlayLine calls Display, which reads it to give the subtitle its
        // dialog instance.
        mpLineController->AddObjData<DialogInstance::InstanceID>(id, Symbol("dialog_instance"));
    }
    mpSubtitle = new Subtitle();
    const int32_t lines = exchange ? exchange->GetNumLines() : 0;
    int32_t skipped = 0;
    for (int32_t i = 0; i < lines; ++i) {
        const LanguageResourceProxy *proxy = TimedTextProxyOf(exchange.get(), i);
        if (proxy != nullptr && TimedTextIsActionLine(*proxy)) {
            ++skipped;
            continue;
        }
        LanguageResource *record = proxy != nullptr ? proxy->GetLanguageResource() : nullptr;
        // Lines without a record keep their place as null, while action lines take none; hence i -
        // skipped is the position in mLines. With an action line, text A, a missing record and
        // text B, mLines holds A, null, B, the marks are 0 and 3 - 1 = 2, and mLineCount is 3.
        mLines.Add(Ptr<LanguageResource>(record));
        if (record != nullptr && TimedTextHasText(*record)) {
            miLastTextLine = i - skipped;
            if (miFirstTextLine == -1)
                miFirstTextLine = miLastTextLine;
        }
    }
    mLineCount = mLines.GetSize();
    mbAdvance = true;
}

// ---- Frames ---------------------------------------------------------------------------------------

void TimedText::OnControllerStopped(PlaybackController *) { mbAdvance = true; }

void TimedText::Advance() {
    if (mbFinished)
        return;
    if (mbChoreMode) {
        // The advance stays set: the timed text does nothing more.
        Finish();
        return;
    }
    // The old subtitle goes before the controller is stopped, taking its own stop callback with
    // it; the new one brings a new id and no sequence marks from the previous line.
    delete mpSubtitle;
    mpSubtitle = new Subtitle();
    DropLineSound();
    if (mpLineController) {
        mpLineController->Stop();
        mpLineController->SetTime(0.0f);
        // What the previous line held on the controller (its lip sync) goes with it: held handles
        // otherwise pile up on the one controller, a lock each, for every line played.
        mpLineController->ReleaseHeldHandles();
    }
    // The next line that has a record; the marks go to the line actually played.
    LanguageResource *record = nullptr;
    int32_t index = -1;
    while (record == nullptr && !mLines.IsEmpty()) {
        // Counted before the removal: of 3 lines with 3 left the index is 0, with 1 left it is 2,
        // so it stays comparable with the marks even when null records are skipped.
        index = mLineCount - mLines.GetSize();
        record = mLines[0].get();
        mLines.RemoveAt(0);
    }
    if (record != nullptr && mpLineController) {
        miPlayingLine = index;
        if (miFirstTextLine != -1 && miFirstTextLine == index)
            mpSubtitle->mSequenceFlags |= Subtitle::eBeginsSequence;
        if (miLastTextLine != -1 && miLastTextLine == index)
            mpSubtitle->mSequenceFlags |= Subtitle::eEndsSequence;
        PlayLine(record);
    } else {
        mLines.Clear();
        Finish();
    }
    // Comes last because Stop above can reach OnControllerStopped and raise the flag again, which
    // would cut the new line off at the next advance.
    mbAdvance = false;
}

void TimedText::PlayLine(LanguageResource *record) {
    PlaybackController *c = mpLineController.get();
    Handle<SoundData> voice;
    const float seconds = GetLineSeconds(*record, &voice);
    if (!voice.IsNull()) {
        auto *sound = new Sound();
        sound->SetSoundData(voice);
        sound->SetPlaybackController(c);
        c->SetFlags(PlaybackController::eVoice);
        Sound::AttachAnon(c, sound);
        mLineSoundName = sound->GetAnonName();
    }
    c->SetLength(seconds);
    // Bound before Play, so the subtitle already has its record and stop listener when the
    // controller starts to contribute.
    mpSubtitle->Display(c, HandleLock<LanguageResource>(record->GetName()));
    c->Play();
    LanguageResource::ApplyLipsyncAnimation(record, String(), c);
}

void TimedText::Skip() {
    if (mpSubtitle != nullptr) {
        // Takes effect in the subtitle's next PeriodicCall; with mLines empty, the Advance that
        // follows the line's end finishes the timed text.
        mpSubtitle->SetDone();
        if (miFirstTextLine != -1 && miPlayingLine >= miFirstTextLine && miPlayingLine < miLastTextLine)
            mpSubtitle->mSequenceFlags |= Subtitle::eEndsSequence;
    }
    if (mpChoreController)
        mpChoreController->DoPlaybackEnd();
    mLines.Clear();
}

void TimedText::DropLineSound() {
    if (mLineSoundName == Symbol())
        return;
    if (mpLineController)
        mpLineController->RemoveObjData<Sound>(mLineSoundName);
    mLineSoundName = Symbol();
}

void TimedText::TellDialogToGoOn() {
    if (DialogInstance *instance = DialogManager::Get().GetDialogInstance(miDlgInstanceID))
        instance->EndCurrentExchange();
}

void TimedText::Finish() {
    TellDialogToGoOn();
    // Makes later Advance calls return at once, so the dialog is not told again.
    mbFinished = true;
}

// ---- Chore mode -----------------------------------------------------------------------------------

Handle<Chore> TimedText::CreateChore(Ptr<DialogExchange> exchange) {
    if (!exchange)
        return Handle<Chore>();
    auto *chore = new Chore();
    chore->mFlags = Flags(0u);
    chore->SetLength(100.0f);
    float cursor = 0.0f;
    int32_t firstText = -1, lastText = -1;
    const int32_t lines = exchange->GetNumLines();
    for (int32_t i = 0; i < lines; ++i) {
        const LanguageResourceProxy *proxy = TimedTextProxyOf(exchange.get(), i);
        if (proxy == nullptr || TimedTextIsActionLine(*proxy))
            continue;
        const LanguageResource *record = proxy->GetLanguageResource();
        if (record == nullptr)
            continue;
        const float seconds = GetLineSeconds(*record, nullptr);
        // Read before the add, because the new resource lands at the old count. If the add fails
        // the cursor stays put, so the next line leaves no gap. Lines of 2 and 3 seconds get 0 to
        // 2 and 2 to 5.
        const int32_t index = chore->GetNumResources();
        if (!chore->AddResource(TimedTextLineTrack(*record, cursor, seconds)))
            continue;
        cursor += seconds;
        if (TimedTextHasText(*record)) {
            lastText = index;
            if (firstText == -1)
                firstText = index;
        }
        const String agentName = TimedTextSpeakerAgent(*record);
        int32_t role = chore->FindAgent(agentName);
        if (role < 0) {
            auto *agent = new ChoreAgent();
            agent->mAgentName = agentName;
            if (!chore->AddAgent(agent))
                continue;
            role = chore->GetNumAgents() - 1;
        }
        chore->GetChoreAgent(role)->mResources.Add(index);
    }
    // These are resource indexes in the chore, not line positions. The last one is known only
    // after the loop, and a lone text line gets both bits.
    if (firstText != -1)
        chore->GetResource(firstText)->mFlags.Set(kTimedTextBeginsSequence);
    if (lastText != -1)
        chore->GetResource(lastText)->mFlags.Set(kTimedTextEndsSequence);
    chore->SetLength(-1.0f);
    return Chore::WrapUnnamed(chore);
}

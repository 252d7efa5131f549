// TimedText: plays the lines of a classic dialog exchange that has no chore of its own, one after
// another. Each line shows through a Subtitle on one line controller and lasts as long as its voice
// recording or, without one, as long as its words take to read ("Timed Text Seconds Per Letter",
// at least "Timed Text Min Seconds"); the speaking agent moves its lips under the same controller.
// When the last line has played the dialog instance that owns the exchange is told to go on, and
// the timed text reports itself finished; the classic dialog UI keeps and deletes timed texts.
//
// Chore mode (a script switch, never cleared): instead of playing lines itself a timed text builds
// a chore of the exchange's lines ("TimedText-generated chore": one chore agent per speaking
// agent, one "langres" resource per kept line, back to back, each lasting its line's length) and
// plays it; it finishes when the chore ends.
//
// Line-mode states: built (advance set) -> playing line k (controller running, advance clear) ->
// controller ended (advance set, by the stop callback) -> next line ... -> no lines left ->
// finished. Each step happens in the Periodic walk of the frame after the controller ended.
//
// Soundness where the straightforward form is not safe:
// - the mode is fixed when the timed text is built: the switch set while timed texts run changes
//   only the ones built after it;
// - a chore with no kept line is not played (its length would be 0): the timed text finishes on
//   its first frame, as one in chore mode whose chore cannot be made;
// - each line's voice (a Sound attached to the line controller) is detached and deleted before the
//   next line starts, so restarting the controller never replays earlier voices, and what the
//   previous line held on the controller (its lip-sync animation) is let go;
// - a voice that does not load or lasts no time (or not a number) leaves the line timed by its
//   text; a preference that is not a number or is negative counts as its default for the minimum
//   and as 0 for the per-letter time, and no line lasts less than kMinLineSeconds;
// - the sequence marks go to the line actually played (missing records before it are passed
//   over first);
// - a line element naming no line of the resource counts as a missing record;
// - a skip in the middle of a sequence ends the sequence with the current line (the line that
//   would have ended it never plays).
//
// Invariants: in line mode mpLineController is set and mpSubtitle is the one subtitle the timed
// text owns; the stop callback is on the controller exactly while the timed text lives; frames
// without a line change allocate nothing. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class Chore;
class DialogExchange;
class LanguageResource;
class SoundData;
class Subtitle;

class TimedText : public Periodic {
public:
    static constexpr const char kMetaTypeName[] = "class TimedText";
    using StopCallback = Method1<TimedText, PlaybackController, Ptr<TimedText>>;

    // Bits of the timed-text switch word.
    static constexpr uint32_t CreateChoresFlag = 0x1;
    // The attachment name of a generated chore on its controller.
    static constexpr const char kGeneratedChoreName[] = "TimedText-generated chore";
    // The priority a generated chore plays at.
    static constexpr int32_t kGeneratedChorePriority = 9900;
    // The shortest a line lasts (a controller needs a length).
    static constexpr float kMinLineSeconds = 0.001f;

    TimedText(int32_t dlgInstanceID, Ptr<DialogExchange> exchange);
    TimedText(const TimedText &) = delete;
    TimedText &operator=(const TimedText &) = delete;
    // Takes its callbacks off its controllers, deletes its subtitle, forgets its lines and, in
    // chore mode, clears the chore's owner entry.
    ~TimedText() override;

    // Once a frame: starts the next line (or finishes) when the previous one ended. Hot path:
    // every timed text every frame, and a frame without a line change is this test alone.
    void PeriodicCall() override {
        if (mbAdvance)
            Advance();
    }
    // The stop callback on its controllers: the next step runs on the next frame.
    void OnControllerStopped(PlaybackController *controller);

    // Cuts the timed text short (the classic runtime's skip): the current line's subtitle is done,
    // a generated chore ends, no further line plays; it finishes after the current line. A
    // sequence the current line is part of ends with it.
    void Skip();

    bool IsFinished() const { return mbFinished; }
    bool IsChoreMode() const { return mbChoreMode; }

    // A chore of the exchange's lines, in a cache record of its own without a name; the empty
    // handle without an exchange. Lines of action actors and lines without a record are left out;
    // a chore without kept lines has length 0. Whoever takes the chore owns it (a controller it is
    // attached to, else the caller deletes it).
    static Handle<Chore> CreateChore(Ptr<DialogExchange> exchange);

    // How long a line plays: its voice's length when the voice loads and lasts a while (then
    // `voiceOut` gets the voice), else its text's reading time.
    static float GetLineSeconds(const LanguageResource &record, Handle<SoundData> *voiceOut);
    // The reading time of a text (its markup removed).
    static float GetTextSeconds(const String &text);

    // The timed-text switch word and its chore-mode bit (set by a script; nothing in the game
    // clears it, tests put it back).
    static uint32_t &GetFlags();
    static void UseCreateChores() { GetFlags() |= CreateChoresFlag; }
    static bool UsesCreateChores() { return (GetFlags() & CreateChoresFlag) != 0; }

    // ---- Fields ----------------------------------------------------------------------------
    // What the frame reads of every timed text comes first.
    bool mbAdvance = false;      // play the next line, or finish, on the next frame
    bool mbFinished = false;     // done; the dialog UI deletes it
    bool mbChoreMode = false;    // built in chore mode
    Ptr<PlaybackController> mpLineController; // line mode: plays each line in turn
    Subtitle *mpSubtitle = nullptr;           // line mode: the subtitle of the current line (owned)
    DCArray<Ptr<LanguageResource>> mLines;    // line mode: the lines still to play (entries may be null)
    int32_t mLineCount = 0;                   // line mode: lines kept when built
    int32_t miDlgInstanceID;
    int32_t miFirstTextLine = -1; // index among kept lines of the first line with text
    int32_t miLastTextLine = -1;  // of the last one
    Ptr<PlaybackController> mpChoreController; // chore mode: the generated chore's controller
    Symbol mLineSoundName;                     // the current line's voice attachment (empty: none)
    int32_t miPlayingLine = -1;                // index among kept lines of the line playing now

private:
    void Advance();
    void StartChore(Ptr<DialogExchange> exchange);
    void StartLines(Ptr<DialogExchange> exchange);
    void PlayLine(LanguageResource *record);
    void DropLineSound();
    void TellDialogToGoOn();
    void Finish();
};

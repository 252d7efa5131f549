// Subtitle: the engine's record of one spoken or timed line while it plays. Whoever plays a line
// (a language record on a chore track, a stand-alone voice, timed text) makes a subtitle, binds it
// to the line's controller and record (Display) and attaches it to the controller as object data,
// so the controller owns it. Once a frame the subtitle watches its controller: when the controller
// comes into view (its live contribution rises above 0) the scripts' create callbacks hear the
// subtitle's id, when it leaves (or the controller ends) the destroy callbacks. The engine draws
// nothing itself: scripts read the line by id and bind a display agent whose text render object
// then follows the controller. Subtitles also keep named sequences of lines: the begin callbacks
// fire when the first sequence starts, the end callbacks when the last one ends. A line can be
// cut short (SetDone): on the next frame its topmost controller jumps by the line's remaining time.
//
// "In view" reads the controller's live contribution (the effective one while the controller is
// active, else 0), so a line waiting on a stopped controller is not shown yet.
//
// Soundness where the straightforward form is not safe:
// - a copy starts outside every list and holds no controller (a copy of the list links would
//   unlink through stale neighbours when it dies);
// - the display agent is held weakly: scenes alone delete agents;
// - every callback run reads the next callback before each call, so a callback may remove itself,
//   stop the controller or mark the line done; the subtitle a callback deletes is never touched
//   again by the run that called it (the walks look subtitles up by id after each call).
//
// Invariants: a live subtitle constructed normally is in the subtitle list (oldest first) and in
// the Periodic list; ids are unique among the subtitles of the list; at most one of the two record
// handles is set. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class LanguageRes;
class LanguageResource;

class Subtitle : public Periodic, public ListNode<Subtitle, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Subtitle";
    using SubtitleList = LinkedList<Subtitle, 0>;
    using CallbackList = LinkedList<FunctionBase, 0>;

    // Bits of mSequenceFlags.
    enum SequenceFlag : uint32_t { eBeginsSequence = 0x1, eEndsSequence = 0x2 };
    // The controller bits the done request sets: on the topmost controller, and on the line's own.
    static constexpr uint32_t kRootTimeChanged = 0x100000;
    static constexpr uint32_t kLineTimeSetByOwner = 0x2000000;
    // A topmost controller with this bit shows silent lines too (generated chores).
    static constexpr uint32_t kShowsSilentLines = 0x400000;

    // What the frame reads of every subtitle comes first, next to the list links.
    Ptr<PlaybackController> mpController;
    float mLastContribution = 0.0f;
    bool mbDone = false;
    WeakPtr<Agent> mpDisplayAgent;
    HandleLock<LanguageResource> mhLanguageResource;
    HandleLock<LanguageRes> mhLanguageRes;
    int32_t miID = 0;
    int32_t miDlgInstanceID = -1;
    String mSequenceName;
    uint32_t mSequenceFlags = 0;

    // Takes a new id and joins the subtitle list (newest).
    Subtitle();
    // A record outside every list: the copy keeps the id, names, flags and record handles, holds
    // no controller and no display agent, and was never shown.
    Subtitle(const Subtitle &other);
    Subtitle &operator=(const Subtitle &) = delete;
    // ClearController, then leaves the subtitle list.
    ~Subtitle() override;

    // --- Binding ------------------------------------------------------------------------------
    // DisplayCommon, then holds the record handle and empties the other one.
    void Display(PlaybackController *controller, const HandleLock<LanguageResource> &record);
    void Display(PlaybackController *controller, const HandleLock<LanguageRes> &record);
    // Detaches from a previous controller, takes this one and listens for its end; the dialog
    // instance id comes from the controller's "dialog_instance" attachment (-1 without one).
    void DisplayCommon(PlaybackController *controller);
    // The display agent, the controller listener, the destroy callback of a shown line and the
    // end of its sequence.
    void ClearController();
    // The controller's stop callback.
    void OnControllerStopped(PlaybackController *controller);
    // Binds the agent whose text render object shows the line (null: none); an unowned
    // controller takes the agent's scene as its time-scale owner.
    void SetDisplayAgent(Agent *agent);
    Agent *GetDisplayAgent() const;
    Ptr<PlaybackController> GetController() const { return mpController; }
    PlaybackController *GetControllerPtr() const { return mpController.get(); }
    void SetDone() { mbDone = true; }
    int32_t GetID() const { return miID; }

    // --- The line -----------------------------------------------------------------------------
    // "Hide Subtitles", or "Is Silent" without the topmost controller's kShowsSilentLines.
    bool IsHidden();
    // The record's text without markup is not empty.
    bool HasText();
    // The record's prefix and raw text ("" without a record that loads).
    String GetPrefix();
    String GetRawText();

    // Once a frame: comes into view or leaves, then a pending done request.
    void PeriodicCall() override;

    // --- The live subtitles ---------------------------------------------------------------------
    static Subtitle *FindById(int32_t id);
    // The first subtitle of the dialog instance whose controller is in view.
    static Subtitle *FindActiveById(int32_t dlgInstanceID);
    // Marks done the subtitle in view with the least time left (the oldest on a tie).
    static void FindSoonestEnding();
    // ClearController on every subtitle, oldest first; the subtitles stay.
    static void ReleaseAll();
    // Warns when a sequence name is still active, then forgets every name.
    static void ResetSequences();
    static const SubtitleList &GetList();
    // The id the next subtitle takes (tests set it to see the wrap).
    static void SetNextID(int32_t id);
    static const Set<String> &GetActiveSequences();

    static CallbackList &GetCreateCallbacks();
    static CallbackList &GetDestroyCallbacks();
    static CallbackList &GetBeginSequenceCallbacks();
    static CallbackList &GetEndSequenceCallbacks();
    // Empties the list: owned callbacks are deleted, the others only unlinked.
    static void ClearCallbackList(CallbackList &list);
    static void ClearAllCallbackLists();

    static void CallCreateCallbacks(int32_t id);
    static void CallDestroyCallbacks(int32_t id);
    static void BeginSequence(int32_t id);
    static void EndSequence(int32_t id);

    // Members "mpController", "mhLanguageResource", "mhLanguageRes"; the object functions make,
    // copy and delete subtitles.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    static int32_t NewID();
    static void RunCallbacks(CallbackList &list, int32_t id);
    bool mbInList = false;
};

// The language system's script-reset hooks (the subtitles drop their controllers, the callback
// lists empty).
void InstallSubtitleHooks();

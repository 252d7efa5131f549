// Playing language lines: a chore track's line (both record generations), a stand-alone voice, and
// the speaker's lip sync. Every line attaches a subtitle to its controller; its attachments are
// named "anon%08X" of the serial sounds draw their own attachment names from, so no two
// attachments on one controller share a name (an address cut to 32 bits could, and so could two
// counters of their own).
#include <cstdio>

#include "Acting/ActorAgentMapper.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageRes.h"
#include "Language/LanguageResource.h"
#include "Language/Subtitle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Sound/Sound.h"

namespace {

// The name of a line's subtitle attachment, from the same serial as the sounds' names: the line's
// voice is attached to the same controller.
Symbol LinePlaybackAnonName() {
    char text[16];
    std::snprintf(text, sizeof text, "anon%08X", Sound::NextSerial());
    return Symbol(text);
}

// Runs operation 3 of the object's own type on a handle's object, when it loads.
void LinePlaybackAddObject(const HandleBase &handle, ChoreAgentInst *inst) {
    void *object = handle.GetObject();
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    MetaClassDescription *type = record != nullptr ? record->GetType() : nullptr;
    if (object == nullptr || type == nullptr)
        return;
    if (type->mpVTable != nullptr && type->mpVTable->CastToConcreteObject != nullptr)
        type->mpVTable->CastToConcreteObject(&object, &type);
    PerformMetaOperation(object, type, nullptr, eMetaOpAddToChoreInstance, inst);
}

// Steps 2 to 4 of both record generations: the controller's priority and voice bit, the dialog
// instance record, and a subtitle named after the chore.
Subtitle *LinePlaybackBegin(ChoreAgentInst *inst, PlaybackController *controller, int32_t dialogInstance) {
    controller->SetPriority(10000);
    controller->SetFlags(PlaybackController::eVoice);
    if (dialogInstance != -1) {
        auto *id = new DialogInstance::InstanceID();
        id->mID = dialogInstance;
        controller->AddObjData<DialogInstance::InstanceID>(id, Symbol("dialog_instance"));
    }
    auto *subtitle = new Subtitle();
    if (ChoreResource *resource = inst->mpCurrentResource) {
        if (resource->mFlags.Test(0x100))
            subtitle->mSequenceFlags |= Subtitle::eBeginsSequence;
        if (resource->mFlags.Test(0x200))
            subtitle->mSequenceFlags |= Subtitle::eEndsSequence;
    }
    if (ChoreAgent *role = inst->GetChoreAgent())
        if (Chore *chore = role->GetChore())
            subtitle->mSequenceName = chore->mName;
    return subtitle;
}

// Whether the track's bits 0x2 or 0x400 leave the lip sync out.
bool LinePlaybackSkipsLipSync(ChoreAgentInst *inst) {
    ChoreResource *resource = inst->mpCurrentResource;
    return resource != nullptr && (resource->mFlags.Test(0x2) || resource->mFlags.Test(0x400));
}

} // namespace

// --- Classic records ------------------------------------------------------------------------------

int LanguageResource::MetaOperation_AddToChoreInst(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                   void *pUserData) {
    auto *line = static_cast<LanguageResource *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (inst == nullptr || line == nullptr)
        return 2;
    Ptr<PlaybackController> controller = inst->mpCurrentResourceController;
    if (!controller)
        return 2;
    Subtitle *subtitle = LinePlaybackBegin(inst, controller.get(), DialogInstance::GetCurrentInstanceID());
    subtitle->Display(controller.get(), HandleLock<LanguageResource>(line->mResourceName));
    controller->AddObjData<Subtitle>(subtitle, LinePlaybackAnonName());
    const bool silent = line->IsSilent();
    if (!silent && !LinePlaybackSkipsLipSync(inst)) {
        // A missing animation is not tried: no failed load, no message.
        const Handle<Animation> lipSync = line->FindLipsyncAnimation();
        if (!lipSync.IsNull() && PropertySet::IsUsable(lipSync))
            LinePlaybackAddObject(lipSync, inst);
    }
    const Handle<SoundData> voice = line->FindVoiceData();
    if (!silent && !voice.IsNull() && PropertySet::IsUsable(voice))
        if (SoundData *data = voice.GetObject())
            PerformMetaOperation(data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpAddToChoreInstance, inst);
    return eMetaOpSucceed;
}

Ptr<PlaybackController> LanguageResource::PlayVoice(float contribution) {
    const Handle<SoundData> voice = FindVoiceData();
    if (voice.IsNull() || voice.GetObject() == nullptr)
        return Ptr<PlaybackController>();
    Ptr<PlaybackController> controller = PlaybackController::New();
    if (!controller)
        return controller;
    controller->SetFlags(PlaybackController::eVoice);
    controller->SetLength(GetVoiceLength());
    controller->SetName(Symbol(voice.GetObjectName()));
    controller->SetContribution(contribution);
    auto *sound = new Sound();
    sound->SetSoundData(voice);
    sound->SetPlaybackController(controller.get());
    ApplyLipsyncAnimation(this, String(), controller.get());
    controller->Play();
    Sound::AttachAnon(controller.get(), sound);
    return controller;
}

bool LanguageResource::ApplyLipsyncAnimation(LanguageResource *record, const String &, PlaybackController *controller) {
    if (record == nullptr || controller == nullptr)
        return false;
    String name = ActorAgentMapper::GameActorToAgent(record->GetPrefix());
    if (const String *mapped = DialogInstance::GetAgentNameOverrides().GetValue(name))
        name = *mapped;
    Agent *agent = Agent::FindAgent(Symbol(name));
    if (agent == nullptr || !agent->mpNode)
        return false;
    auto *manager = agent->mpNode->GetObjData<AnimationManager>(Symbol(), false);
    // Only an animation that is loaded or can be: a missing one is not tried (no failed load, no
    // message), as on a chore track.
    const Handle<Animation> lipSync = record->FindLipsyncAnimation();
    Animation *animation = lipSync.IsNull() || !PropertySet::IsUsable(lipSync) ? nullptr : lipSync.GetObject();
    if (manager == nullptr || animation == nullptr)
        return false;
    manager->ApplyAnimation(controller, animation, ~0u, 0, 0);
    return true;
}

// --- Newer records --------------------------------------------------------------------------------

int LanguageRes::MetaOperation_AddToChoreInst(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                              void *pUserData) {
    auto *record = static_cast<LanguageRes *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (inst == nullptr || record == nullptr)
        return 2;
    Ptr<PlaybackController> controller = inst->mpCurrentResourceController;
    if (!controller)
        return 2;
    const DlgManager *dialogs = GetDlgManager();
    const int32_t dialogID = dialogs != nullptr ? dialogs->GetPlaybackInstanceID() : DlgManager::kNoInstance;
    Subtitle *subtitle = LinePlaybackBegin(inst, controller.get(), dialogID);
    subtitle->Display(controller.get(), HandleLock<LanguageRes>(record->GetResourceName()));
    controller->AddObjData<Subtitle>(subtitle, LinePlaybackAnonName());
    // The record that sounds: the alias's when there is one.
    LanguageRes *sounding = record;
    if (record->mIDAlias != 0) {
        sounding = LanguageDB::FindLanguageRes(record->mIDAlias, nullptr, true);
        if (sounding == nullptr)
            return eMetaOpSucceed;
    }
    const bool silent = sounding->mFlags.Test(LanguageRes::eIsSilent);
    // Lip sync, else the agent's mumble; then its phoneme base.
    if (!silent && !LinePlaybackSkipsLipSync(inst)) {
        Agent *agent = inst->GetAgent();
        PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
        Handle<Animation> chosen = sounding->FindLipsyncAnimation();
        if (chosen.IsNull() || !PropertySet::IsUsable(chosen)) {
            chosen = Handle<Animation>();
            AnimOrChore mumble;
            if (props != nullptr && props->GetKeyValue<AnimOrChore>(Symbol("Mumble Mouth Animation"), mumble, 1)) {
                if (!mumble.mhAnim.IsNull() && mumble.mhAnim.GetObject() != nullptr)
                    chosen = mumble.mhAnim;
                else if (!mumble.mhChore.IsNull() && mumble.mhChore.GetObject() != nullptr)
                    PerformMetaOperation(mumble.mhChore.GetObject(), GetMetaClassDescription<Chore>(), nullptr,
                                         eMetaOpAddToChoreInstance, inst);
            }
        }
        if (!chosen.IsNull())
            LinePlaybackAddObject(chosen, inst);
        AnimOrChore base;
        if (props != nullptr && props->GetKeyValue<AnimOrChore>(Symbol("Phoneme Base Animation"), base, 1) &&
            base.IsValid()) {
            if (!base.mhAnim.IsNull() && base.mhAnim.GetObject() != nullptr)
                LinePlaybackAddObject(base.mhAnim, inst);
            else if (!base.mhChore.IsNull())
                LinePlaybackAddObject(base.mhChore, inst);
        }
    }
    // The voice.
    const Handle<SoundData> voice = sounding->FindVoiceData(true);
    if (!silent && !voice.IsNull() && PropertySet::IsUsable(voice))
        if (SoundData *data = voice.GetObject())
            PerformMetaOperation(data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpAddToChoreInstance, inst);
    return eMetaOpSucceed;
}

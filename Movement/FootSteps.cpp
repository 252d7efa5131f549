// The footsteps module: its keys, the foot monitors, the pick of the next sound and the module
// file.
#include "Movement/FootSteps.h"

#include <cstddef>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Timer.h"
#include "Movement/AgentModuleSetUp.h"
#include "Movement/WalkAnimator.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"

namespace {

struct Keys {
    Symbol mFootNodes{"Footsteps - Foot Nodes"};
    Symbol mSoundFiles{"Footsteps - Sound files"};
    Symbol mVolumeAdjust{"Footsteps - Volume Adjust"};
    Symbol mMinHeight{"Footsteps - Min Height"};
    Symbol mMaxHeight{"Footsteps - Max Height"};
    Symbol mUseWalkAnimator{"Footsteps - Use Walk Animator"};
    Symbol mPreload{"Footsteps - Preload"};
};
const Keys &K() {
    static const Keys *s = new Keys();
    return *s;
}

// The record names a sound that is there or can be had.
bool IsPlayable(HandleObjectInfo *record) { return record != nullptr && record->IsUsable(); }

} // namespace

// ---- Monitors ---------------------------------------------------------------------------------

Vector3 FootSteps::FootStepMonitor::Measure() const {
    if (!mpNode || mpAgent == nullptr || !mpAgent->mpNode)
        return mPosition;
    const Transform &agent = mpAgent->GetWorldTransform();
    const Vector3 offset = mpNode->GetGlobalPosition() - agent.mTrans;
    return agent.mRot.Conjugate() * offset;
}

bool FootSteps::FootStepMonitor::WalkPlaysInFull() const {
    bool useWalkAnimator = true;
    if (PropertySet *props = mpAgent->GetProperties())
        props->GetKeyValue<bool>(K().mUseWalkAnimator, useWalkAnimator, 1);
    if (useWalkAnimator && mpAgent->mpNode) {
        if (WalkAnimator *walk = mpAgent->mpNode->GetObjData<WalkAnimator>(Symbol(), false)) {
            const PlaybackController *forward = walk->GetForwardController();
            const float contribution = forward != nullptr ? forward->GetEffectiveContribution() : 0.0f;
            if (!(contribution >= 0.9f))
                return false;
        }
    }
    return true;
}

bool FootSteps::FootStepMonitor::Update() {
    int8_t walkGate = -1;
    return Update(walkGate);
}

bool FootSteps::FootStepMonitor::Update(int8_t &walkGate) {
    if (!mpNode || mpAgent == nullptr)
        return false;
    // A paused scene measures nothing.
    Agent *owner = mpNode->GetAgent() != nullptr ? mpNode->GetAgent() : mpAgent;
    const Scene *scene = owner->mpScene.get();
    const float scale = scene != nullptr ? scene->mTimeScale : 1.0f;
    if (!(scale * FrameTimer::Get().GetFrameTime() >= 1e-6f))
        return false;
    // Steps sound only while the walk animation plays in full (asked once for all feet).
    if (walkGate < 0)
        walkGate = WalkPlaysInFull() ? 1 : 0;
    if (walkGate == 0)
        return false;
    // The foot's height this frame.
    const Vector3 position = Measure();
    const float height = position.y;
    // A foot that was up and is now down has touched the ground.
    bool touched = false;
    if (mbDown) {
        if (height > mMaxHeight)
            mbDown = false;
    } else if (height < mMinHeight) {
        mbDown = true;
        touched = true;
    }
    // Keep this frame's position for the next measurement.
    mPosition = position;
    return touched;
}

// ---- The module -------------------------------------------------------------------------------

FootSteps::FootSteps(const FootSteps &other)
    : Periodic(other), mbUseWalkAnimator(other.mbUseWalkAnimator), mbPreload(other.mbPreload),
      mVolumeAdjust(other.mVolumeAdjust), mMinHeight(other.mMinHeight), mMaxHeight(other.mMaxHeight),
      mOrder(other.mOrder), mCursor(other.mCursor), mFootNodes(other.mFootNodes), mSounds(other.mSounds),
      mMonitors(other.mMonitors) {
    mpAgent = other.mpAgent;
}

FootSteps::~FootSteps() {
    RemoveCallbacks();
    // A step still playing keeps its sound: unloading it would release it under a live channel.
    for (Handle<SoundData> &sound : mSounds)
        if (SoundData *data = static_cast<SoundData *>(
                sound.GetHandleObjectInfo() != nullptr ? sound.GetHandleObjectInfo()->GetObjectPointer() : nullptr))
            if (data->GetUseCount() == 0)
                data->UnloadImpl();
    mMonitors.clear();
    mSounds.clear();
    mpAgent = nullptr;
}

void FootSteps::RemoveCallbacks() { agent_module::RemoveCallbacks(*this); }

void FootSteps::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    agent_module::Attach<FootSteps>(agent, moduleSet);
}

void FootSteps::SetAgent(Agent *agent) {
    PropertySet *props = agent_module::BeginSetAgent(*this, agent);
    if (props == nullptr)
        return;
    const Keys &k = K();
    props->AddCallback<FootSteps, DCArray<Handle<SoundData>>>(k.mSoundFiles, this, &FootSteps::SetSoundFiles);
    props->AddCallback<FootSteps, float>(k.mVolumeAdjust, this, &FootSteps::SetVolumeAdjust);
    props->AddCallback<FootSteps, float>(k.mMinHeight, this, &FootSteps::SetMinHeight);
    props->AddCallback<FootSteps, float>(k.mMaxHeight, this, &FootSteps::SetMaxHeight);
    props->AddCallback<FootSteps, bool>(k.mUseWalkAnimator, this, &FootSteps::SetUseWalkAnimator);
    props->AddCallback<FootSteps, bool>(k.mPreload, this, &FootSteps::SetPreload);
    props->AddCallback<FootSteps, DCArray<String>>(k.mFootNodes, this, &FootSteps::SetFootNodes);
    props->CallCallbacksOf(this, 1);
}

void FootSteps::SetSoundFiles(const DCArray<Handle<SoundData>> &sounds) {
    mSounds.assign(sounds.begin(), sounds.end());
    SetPreload(mbPreload);
    RebuildOrder();
}

void FootSteps::RebuildOrder() {
    mOrder.resize(mSounds.size());
    for (size_t i = 0; i < mOrder.size(); ++i)
        mOrder[i] = static_cast<int32_t>(i);
    mCursor = 0;
}

void FootSteps::SetMinHeight(const float &height) {
    mMinHeight = height;
    for (FootStepMonitor &monitor : mMonitors)
        monitor.mMinHeight = height;
}

void FootSteps::SetMaxHeight(const float &height) {
    mMaxHeight = height;
    for (FootStepMonitor &monitor : mMonitors)
        monitor.mMaxHeight = height;
}

void FootSteps::SetPreload(const bool &preload) {
    mbPreload = preload;
    if (!preload)
        return;
    for (Handle<SoundData> &sound : mSounds) {
        if (!IsPlayable(sound.GetHandleObjectInfo()))
            continue;
        SoundData *data = sound.GetObject();
        if (data == nullptr)
            continue;
        data->CreateImpl();
        // The next implementation made for it is loaded into memory rather than streamed.
        data->SetFlags((data->GetFlags() & ~SoundData::eFlagStream) | SoundData::eFlagLoadIntoMemory);
    }
}

void FootSteps::SetFootNodes(const DCArray<String> &names) {
    mMonitors.clear();
    mFootNodes.assign(names.begin(), names.end());
    Agent *agent = mpAgent.get();
    if (agent == nullptr)
        return;
    for (const String &name : mFootNodes) {
        Node *node = agent->FindNodeByName(Symbol(name));
        if (node == nullptr)
            continue; // a name the agent has no node of is passed over
        FootStepMonitor monitor;
        monitor.mpNode = node;
        monitor.mpAgent = agent;
        monitor.mMinHeight = mMinHeight;
        monitor.mMaxHeight = mMaxHeight;
        monitor.mPosition = monitor.Measure();
        mMonitors.push_back(monitor);
    }
}

void FootSteps::PeriodicCall() {
    bool touched = false;
    int8_t walkGate = -1; // the monitors share the module's agent
    for (FootStepMonitor &monitor : mMonitors)
        touched = monitor.Update(walkGate) || touched;
    if (touched)
        PlayFootstep();
}

void FootSteps::PlayFootstep() {
    // No feet, no sounds.
    if (mOrder.empty())
        return;
    // Every listed sound is made ready, to load into memory next time.
    if (!mbPreload) {
        SetPreload(true);
        mbPreload = false;
    }
    // The next sound that exists or loads, after at most one pass over the list.
    Handle<SoundData> picked;
    int32_t tries = 0;
    while (!IsPlayable(picked.GetHandleObjectInfo())) {
        if (tries++ > static_cast<int32_t>(mOrder.size())) {
            picked.Clear();
            break;
        }
        if (mCursor >= static_cast<int32_t>(mOrder.size()))
            RebuildOrder();
        const int32_t index = mOrder[static_cast<size_t>(mCursor++)];
        picked = mSounds[static_cast<size_t>(index)];
    }
    SoundData *data = picked.GetObject();
    if (data == nullptr)
        return;
    // Play the step sound on its own controller.
    PlaybackController *made = PlaybackController::New();
    if (made == nullptr)
        return;
    Ptr<PlaybackController> controller(made);
    controller->SetLength(data->GetLength());
    controller->SetName(Symbol(data->GetName()));
    auto *sound = new Sound();
    sound->SetPlaybackController(controller.get());
    sound->SetSoundData(picked);
    controller->SetFlags(PlaybackController::eRealTime);
    controller->SetContribution(mVolumeAdjust);
    if (Agent *agent = mpAgent.get())
        controller->SetTimeScaleOwner(agent->mpScene.get());
    controller->Play();
    Sound::AttachAnon(controller.get(), sound);
}

void FootSteps::FillModulePropertySet(PropertySet &set) {
    const Keys &k = K();
    set.SetKeyValue<DCArray<String>>(k.mFootNodes, DCArray<String>());
    set.SetKeyValue<DCArray<Handle<SoundData>>>(k.mSoundFiles, DCArray<Handle<SoundData>>());
    set.SetKeyValue<float>(k.mVolumeAdjust, 0.9f);
    set.SetKeyValue<float>(k.mMinHeight, 0.05f);
    set.SetKeyValue<float>(k.mMaxHeight, 0.075f);
    set.SetKeyValue<bool>(k.mUseWalkAnimator, true);
    set.SetKeyValue<bool>(k.mPreload, false);
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool FootSteps::WriteDefaultProperties() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

void FootSteps::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent;
    // A class with a virtual table: the offset is measured on an object (which is in the
    // Periodic list only while this runs).
    const FootSteps sample;
    MetaBuilder<FootSteps>(pDesc).Member<Ptr<Agent>>(sAgent, "mpAgent", ContainerMeta::OffsetOf(sample, &FootSteps::mpAgent));
}

// The animation system's registration.
#include "Animation/AnimationTypeDescriptions.h"

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Idles/IdleSlotDefaults.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Procedural/ProceduralEyes.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/LipSync/LipSync.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Mixers/VertexSampleMixer.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/BitPackedKeyTracks.h"
#include "Animation/Values/BlockingValue.h"
#include "Animation/Values/CompressedKeys.h"
#include "Animation/Values/CompressedPhonemeKeys.h"
#include "Animation/Values/CompressedVertexKeys.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleQuaternionValue.h"
#include "Animation/Values/SingleVector3Value.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/SoundData.h"

namespace {

// Operation 48 (a computed-value holder) on the animation system's value types; the core's
// value types get theirs from the core.
template <class... T> void InstallComputedValueCreators() {
    (InstallMetaOperation<T, eMetaOpCreateComputedValue>(GetMetaClassDescription<T>(),
                                                         &ComputedValueDerived<T>::MetaOperation_CreateComputedValue),
     ...);
}

} // namespace

void InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        InstallComputedValueCreators<AnimOrChore, PhonemeKey>();
        InstallAnimationMixerCreators();
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<DCArray<Ptr<AnimationValueInterfaceBase>>, SingleVector3Value, SingleQuaternionValue,
                          AnimatedValueInterface<Transform>, AnimatedValueInterface<K7NormalSample>,
                          AnimatedValueInterface<Handle<Chore>>, Procedural_LookAt_Value, Procedural_Eyes_Value,
                          PlaybackController>();
        // The vertex-sample values with their buffer and mixers, and the compressed key tracks
        // animations are read into.
        MetaRegisterTypes<K7VertexSampleDataBase, K7PositionSample, K7NormalSample, AnimationMixer<K7PositionSample>,
                          AnimationMixer<K7NormalSample>>();
        MetaRegisterTypes<CompressedVector3Keys2, CompressedQuaternionKeys2, CompressedTransformKeys,
                          CompressedPhonemeKeys, CompressedVertexPositionKeys, CompressedVertexNormalKeys>();
        MetaRegisterTypes<CompressedKeys<bool>, CompressedKeys<int>, CompressedKeys<float>, CompressedKeys<Vector3>,
                          CompressedKeys<Color>, CompressedKeys<Quaternion>, CompressedKeys<Transform>,
                          CompressedKeys<PhonemeKey>, CompressedKeys<String>, CompressedKeys<ScriptEnum>,
                          CompressedKeys<AnimOrChore>, CompressedKeys<Handle<D3DMesh>>,
                          CompressedKeys<Handle<PhonemeTable>>, CompressedKeys<Handle<SoundData>>,
                          CompressedKeys<Handle<K7Texture>>, CompressedKeys<K7PositionSample>,
                          CompressedKeys<K7NormalSample>>();
        MetaRegisterTypes<AnimationMixer<Vector3>, AnimationMixer<Quaternion>, AnimationMixer<Transform>,
                          AnimationMixer<float>, AnimationMixer<int>, AnimationMixer<bool>, AnimationMixer<String>,
                          AnimationMixer<Color>, AnimationMixer<AnimOrChore>, AnimationMixer<PhonemeKey>,
                          AnimationMixer<ScriptEnum>, BlockingValue>();
        // The idle slots' settings (preference values).
        MetaRegisterTypes<IdleTransitionSettings, IdleSlotDefaults>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Animation, Handle<Animation>, HandleLock<Animation>>();
        // The procedural animations: the look-at with its constraints, and the eyes.
        MetaRegisterTypes<Procedural_LookAt::Constraint, DCArray<Procedural_LookAt::Constraint>, Procedural_LookAt,
                          ProceduralEyes>();
        // Skeletons with their records, handles and the posed instance.
        MetaRegisterTypes<BoneContraints, Skeleton::Entry, DCArray<Skeleton::Entry>, Skeleton, Handle<Skeleton>,
                          HandleLock<Skeleton>, SklNodeData, DCArray<SklNodeData>, SkeletonInstance>();
        // The chore with the records it is stored as: blocks and their array, the agent's
        // attachment and binding, the agent, the resource, the dependency list.
        MetaRegisterTypes<ChoreResource::Block, DCArray<ChoreResource::Block>, ActorAgentBinding,
                          ChoreAgent::Attachment, ChoreAgent, ChoreResource, DependencyLoader<1>, Chore, Handle<Chore>,
                          HandleLock<Chore>>();
        // A playing chore: its instance and its agent instances.
        MetaRegisterTypes<ChoreInst, ChoreAgentInst>();
        // The inverse-kinematics components chores embed.
        MetaRegisterTypes<InverseKinematicsBase, InverseKinematics, InverseKinematicsAttach>();
        // Phoneme tables with their entries and handles, and the lip-sync module.
        MetaRegisterTypes<PhonemeTable::PhonemeEntry, Map<Symbol, PhonemeTable::PhonemeEntry>, PhonemeTable,
                          Handle<PhonemeTable>, HandleLock<PhonemeTable>, Handle<AnimOrChore>,
                          DCArray<Handle<AnimOrChore>>, DCArray<Handle<Chore>>, LipSync>();
        break;
    }
}

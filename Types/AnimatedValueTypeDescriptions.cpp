// The descriptions of the animated values of every animatable type, and the two lists that fix
// their order.
#include "Types/AnimatedValueTypeDescriptions.h"

#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Chores/Chore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/CompressedKeys.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleValue.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/SaveGame.h"
#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Movement/WalkBoxes.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/Rules.h"
#include "Scene/Scene.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"

namespace {

// Holds two constant tables of animatable types and registers their descriptions by walking them.
// A row keeps a name and function pointers, so building the tables registers nothing: HandleType
// fills a row for a resource type and its handle, ValueType one for the three animated forms of a
// value type. In the resources phase InitializeAnimatedValueRegistration calls
// InitializeAnimatedValueMetaClassDescriptions, which calls through the rows from top to bottom.
// The two getters hand the same tables to other code.
template <class X> constexpr AnimatedHandleType HandleType(const char *name) {
    return AnimatedHandleType{name, &GetMetaClassDescription<X>, &GetMetaClassDescription<Handle<X>>,
                              &Handle<X>::RegisterCreateAnimMixer};
}

// The animatable resource types in their fixed order.
constexpr AnimatedHandleType kAnimatedHandleTypes[] = {
    HandleType<ActorAgentMapper>("ActorAgentMapper"),
    HandleType<Animation>("Animation"),
    HandleType<AnimOrChore>("AnimOrChore"),
    HandleType<AudioData>("AudioData"),
    HandleType<BlendMode>("BlendMode"),
    HandleType<SoundData>("SoundData"),
    HandleType<Chore>("Chore"),
    HandleType<D3DMesh>("D3DMesh"),
    HandleType<DialogResource>("DialogResource"),
    HandleType<Dlg>("Dlg"),
    HandleType<Font>("Font"),
    HandleType<InputMapper>("InputMapper"),
    HandleType<LanguageDatabase>("LanguageDatabase"),
    HandleType<LanguageResource>("LanguageResource"),
    HandleType<PhonemeTable>("PhonemeTable"),
    HandleType<PropertySet>("PropertySet"),
    HandleType<Rule>("Rule"),
    HandleType<Rules>("Rules"),
    HandleType<SaveGame>("SaveGame"),
    HandleType<Scene>("Scene"),
    HandleType<Skeleton>("Skeleton"),
    HandleType<StyleGuide>("StyleGuide"),
    HandleType<StyleGuideRef>("StyleGuideRef"),
    HandleType<K7EffectBinary>("K7EffectBinary"),
    HandleType<K7Texture>("K7Texture"),
    HandleType<VoiceData>("VoiceData"),
    HandleType<WalkBoxes>("WalkBoxes"),
};

// The name is a separate literal that nothing checks against T, so the two must be changed
// together. For the vertex samples the name is a longer spelling than the C++ type given here.
template <class T> constexpr AnimatedValueType ValueType(const char *name) {
    return AnimatedValueType{name, &GetMetaClassDescription<KeyframedValue<T>>,
                             &GetMetaClassDescription<CompressedKeys<T>>, &GetMetaClassDescription<SingleValue<T>>};
}

// Position matters: the rows are registered from top to bottom, so inserting or moving one shifts
// the registration of those after it.
constexpr AnimatedValueType kAnimatedValueTypes[] = {
    ValueType<AnimOrChore>("AnimOrChore"),
    ValueType<bool>("bool"),
    ValueType<Color>("Color"),
    ValueType<float>("float"),
    ValueType<Handle<D3DMesh>>("Handle<D3DMesh>"),
    ValueType<Handle<PhonemeTable>>("Handle<PhonemeTable>"),
    ValueType<Handle<SoundData>>("Handle<SoundData>"),
    ValueType<Handle<K7Texture>>("Handle<K7Texture>"),
    ValueType<int>("int"),
    ValueType<PhonemeKey>("PhonemeKey"),
    ValueType<Quaternion>("Quaternion"),
    ValueType<ScriptEnum>("ScriptEnum"),
    ValueType<String>("String"),
    ValueType<K7PositionSample>("K7VertexBufferSample<K7PositionSampleData,K7HeapAllocator>"),
    ValueType<K7NormalSample>("K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>"),
    ValueType<Transform>("Transform"),
    ValueType<Vector3>("Vector3"),
};

} // namespace

// The table lives as long as the program and must not be freed. The count is passed back because a
// plain pointer does not carry the array's length.
const AnimatedHandleType *GetAnimatedHandleTypes(size_t &count) {
    count = std::size(kAnimatedHandleTypes);
    return kAnimatedHandleTypes;
}

// Follows the same contract as GetAnimatedHandleTypes.
const AnimatedValueType *GetAnimatedValueTypes(size_t &count) {
    count = std::size(kAnimatedValueTypes);
    return kAnimatedValueTypes;
}

void InitializeAnimatedValueMetaClassDescriptions() {
    // For each row the resource comes first, then its handle, then the handle's mixer creator. The
    // calls are made for their effect, and what the description getters return is dropped.
    for (const AnimatedHandleType &type : kAnimatedHandleTypes) {
        type.mResource();
        type.mHandle();
        type.mInstallMixerCreator();
    }
    // Runs after the handle loop, so that handles such as Handle<D3DMesh> and Handle<K7Texture>
    // are described before the animated values built on them. The 17 rows make 51 calls, in the
    // order keyframed, compressed, single for each type.
    for (const AnimatedValueType &type : kAnimatedValueTypes) {
        type.mKeyframed();
        type.mCompressed();
        type.mSingle();
    }
    // The chore track of chore agents, described with the values of the other handles.
    MetaRegisterTypes<KeyframedValue<Handle<Chore>>>();
}

void InitializeAnimatedValueRegistration(MetaRegistrationPhase phase) {
    // The other phases do nothing here, so the function can be called once for each phase like the
    // other registrations. Running in the last of these phases would matter for types that must
    // exist first.
    if (phase == MetaRegistrationPhase::eResources)
        InitializeAnimatedValueMetaClassDescriptions();
}

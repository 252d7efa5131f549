// The mesh object's keys and life: binding to the agent's keys, the module file, the rebuild on a
// mesh change, the preparation for drawing, texture selection (overrides, the per-texture
// "Texture" key), lighting groups and the object-wide answers the draw asks for.
//
// Every setter here may be called again with the value it already has (the property set calls
// callbacks on every parent change, and the object asks for all of them at preparation), so each
// one only ever sets state from its value and the mesh, never accumulates.

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Containers/Map.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

// The words of a texture's own keys on the agent ("<texture> - <word>").
const char *const kTextureKeyWords[] = {"Alpha Mode",      "Alpha",           "Shear U", "Shear V", "Shear Origin U",
                                        "Shear Origin V",  "Rotate Origin U", "Rotate Origin V", "Rotate", "Texture"};

// The module keys, made once.
struct MeshKeys {
    // A field's name is what the code uses and its string is what the property sets use, so a
    // changed string cuts the object off from values already stored under the old key.
    Symbol mMesh{"D3D Mesh"};
    Symbol mCameraFacing{"Camera Facing"};
    Symbol mCameraFacingType{"Camera Facing Type"};
    Symbol mGlobalScale{"Render Global Scale"};
    Symbol mAxisScale{"Render Axis Scale"};
    Symbol mLayer{"Render Layer"};
    Symbol mDepthTest{"Render Depth Test"};
    Symbol mDepthWrite{"Render Depth Write"};
    Symbol mDepthWriteAlpha{"Render Depth Write Alpha"};
    Symbol m3DAlpha{"Render 3D Alpha"};
    Symbol mVertexShader{"Render Vertex Shader"};
    Symbol mPixelShader{"Render Pixel Shader"};
    Symbol mTextureOverrides{"Render Texture Overrides"};
    Symbol mLightMapOverrides{"Render LightMap Overrides"};
    Symbol mLightingGroups{"Render Lighting Groups"};
    Symbol mConstantAlpha{"Render Constant Alpha"};
    Symbol mColorWrite{"Render Color Write"};
    Symbol mForceAsAlpha{"Render Force As Alpha"};
    // Not to be mixed up with mReceiveShadowIntensity below: this key is stored as a bool, the
    // other as a float, and their strings differ by more than the "Render" prefix ("Shadows"
    // against "Shadow").
    Symbol mReceiveShadowsIntensityFlag{"Render Receive Shadows Intensity"};
    Symbol mDepthTestFunction{"Render Depth Test Function"};
    Symbol mShareSkeleton{"Render Share Skeleton With Agent"};
    Symbol mCull{"Render Cull"};
    Symbol mCastShadow{"Cast Shadow"};
    Symbol mHighQualityShadow{"High Quality Shadow"};
    Symbol mReceiveShadows{"Receive Shadows"};
    Symbol mReceiveShadowIntensity{"Receive Shadow Intensity"};
    Symbol mCast2DShadow{"Cast 2D Shadow"};
    Symbol mFogOverride{"Fog Override settings"};
    Symbol mFogEnabled{"Fog Mesh Enabled"};
    Symbol mFogColor{"Fog Mesh Color"};
    Symbol mFogNear{"Fog Mesh Near Plane"};
    Symbol mFogFar{"Fog Mesh Far Plane"};
    Symbol mCartoon{"Render FX Cartoon"};
};
// Built at the first call and never deleted, so the reference stays valid even for code that runs
// while static objects are being destroyed at exit.
const MeshKeys &MeshKeysOnce() {
    static const MeshKeys *sKeys = new MeshKeys();
    return *sKeys;
}

// The group of a texture that no lighting group entry names, and of an object whose mesh was just
// changed. It lives as long as the program, like the keys above.
const Symbol &DefaultGroup() {
    static const Symbol *sDefault = new Symbol("default");
    return *sDefault;
}

// The object a handle's record holds now, without loading it.
template <class T> T *HeldObject(const Handle<T> &handle) {
    // A handle without a record and a record without an object both give null, so callers have one
    // test to make. Used where a load would be a waste or a surprise, such as when the old mesh is
    // let go.
    HandleObjectInfo *info = handle.GetHandleObjectInfo();
    return info != nullptr ? static_cast<T *>(info->mpObject) : nullptr;
}

// The agent's scene properties (its set's first parent), or null.
PropertySet *ScenePropertiesOf(Agent *agent) {
    if (agent == nullptr)
        return nullptr;
    Handle<PropertySet> handle = agent->GetSceneProperties();
    return handle.IsNull() ? nullptr : handle.GetObject();
}

} // namespace

// ---- Binding ------------------------------------------------------------------------------------

void RenderObject_Mesh::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    // Without a node there is nothing to hang the object on, and an agent whose properties do not
    // inherit the module's set is not meant to have a mesh object.
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    // A node carries one unnamed mesh object. A second call for the same agent finds it here and
    // leaves it as it is.
    if (agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false) != nullptr)
        return;
    // SetAgent runs the key callbacks before it returns, so by the time the name is looked at
    // below, a mesh given as a handle is already in mhD3DMesh.
    auto *object = new RenderObject_Mesh(agent->mpScene.get());
    object->SetAgent(agent);
    agent->mpNode->AddObjData<RenderObject_Mesh>(object, Symbol());
    // The demo's text files can only name the mesh by its file name: a String value of the key
    // names the mesh as a handle would.
    PropertySet *props = agent->GetProperties();
    // This is a fallback: the name is read when the handle key gave no mesh, and an empty name
    // counts as no mesh.
    String meshName;
    if (props != nullptr && object->mhD3DMesh.IsNull() &&
        props->GetKeyValue<String>(MeshKeysOnce().mMesh, meshName, 1) && !meshName.empty())
        object->SetMesh(Handle<D3DMesh>(meshName));
}

// Binds the object's setters to the agent's keys, then pulls in the present values. The base class
// goes first because setters such as SetMesh ask GetAgent while those values are being delivered.
void RenderObject_Mesh::SetAgent(Agent *agent) {
    RenderObjectInterface::SetAgent(agent);
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    using M = RenderObject_Mesh;
    const MeshKeys &k = MeshKeysOnce();
    // The value type named in each of these calls is the type FillModulePropertySet stores under
    // the same key. Change one and the other has to follow.
    props->AddCallback<M, Handle<D3DMesh>>(k.mMesh, this, &M::SetMeshKey);
    props->AddCallback<M, bool>(k.mCameraFacing, this, &M::SetCameraFacing);
    props->AddCallback<M, CameraFacingTypes>(k.mCameraFacingType, this, &M::SetCameraFacingType);
    props->AddCallback<M, float>(k.mGlobalScale, this, &M::SetObjectScale);
    props->AddCallback<M, Vector3>(k.mAxisScale, this, &M::SetAxisScale);
    props->AddCallback<M, int>(k.mLayer, this, &M::SetRenderLayerKey);
    props->AddCallback<M, bool>(k.mDepthTest, this, &M::SetZTest);
    props->AddCallback<M, bool>(k.mDepthWrite, this, &M::SetZWrite);
    props->AddCallback<M, bool>(k.mDepthWriteAlpha, this, &M::SetZWriteAlpha);
    props->AddCallback<M, bool>(k.m3DAlpha, this, &M::SetZ3DAlpha);
    props->AddCallback<M, Map<String, String>>(k.mTextureOverrides, this, &M::SetTextureOverrides);
    props->AddCallback<M, Map<String, String>>(k.mLightMapOverrides, this, &M::SetLightMapOverrides);
    props->AddCallback<M, Map<Symbol, Symbol>>(k.mLightingGroups, this, &M::SetLightingGroupsKey);
    props->AddCallback<M, float>(k.mConstantAlpha, this, &M::SetConstantAlpha);
    props->AddCallback<M, bool>(k.mColorWrite, this, &M::SetColorWrite);
    props->AddCallback<M, bool>(k.mForceAsAlpha, this, &M::SetForceAsAlpha);
    props->AddCallback<M, ZTestFunction>(k.mDepthTestFunction, this, &M::SetZFunc);
    props->AddCallback<M, String>(k.mShareSkeleton, this, &M::SetShareSkeletonWithAgent);
    props->AddCallback<M, bool>(k.mCull, this, &M::SetCulling);
    props->AddCallback<M, bool>(k.mCastShadow, this, &M::SetCastShadows);
    props->AddCallback<M, bool>(k.mHighQualityShadow, this, &M::SetHighQualityShadow);
    props->AddCallback<M, bool>(k.mReceiveShadows, this, &M::SetReceiveShadows);
    props->AddCallback<M, float>(k.mReceiveShadowIntensity, this, &M::SetReceiveShadowIntensity);
    props->AddCallback<M, bool>(k.mCast2DShadow, this, &M::SetCast2DShadows);
    props->AddCallback<M, bool>(k.mFogOverride, this, &M::SetFogOverride);
    props->AddCallback<M, bool>(k.mFogEnabled, this, &M::SetFogMeshEnabled);
    props->AddCallback<M, Color>(k.mFogColor, this, &M::SetFogMeshColor);
    props->AddCallback<M, float>(k.mFogNear, this, &M::SetFogMeshNearPlane);
    props->AddCallback<M, float>(k.mFogFar, this, &M::SetFogMeshFarPlane);
    props->AddCallback<M, bool>(k.mCartoon, this, &M::SetFXCartoon);
    // Registration alone does not deliver the values already in the set, so they are asked for
    // here. The overrides and lighting groups return at once while no mesh is prepared, and
    // PrepareToDraw asks for them again.
    props->CallCallbacksOf(this, 1);
}

RenderObject_Mesh::~RenderObject_Mesh() {
    // Going through SetMesh with a null handle removes the callbacks that point into
    // mTextureInstances and takes the batches' sets off the scene properties. It has to happen
    // while the agent can still be reached and before the members are destroyed.
    SetMesh(Handle<D3DMesh>());
    // The callbacks registered in SetAgent hold this object's address. Left in the set, the next
    // change of a key would call into freed memory.
    if (Agent *agent = GetAgent())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
}

// ---- The module file ----------------------------------------------------------------------------

void RenderObject_Mesh::FillModulePropertySet(PropertySet &set) {
    // Both writers below use this one function, so the two files cannot drift apart. A new key
    // needs a field in MeshKeys, a default here and, if the object reacts to it, a callback in
    // SetAgent.
    const MeshKeys &k = MeshKeysOnce();
    set.SetKeyValue<Handle<D3DMesh>>(k.mMesh, Handle<D3DMesh>());
    set.SetKeyValue<bool>(k.mCameraFacing, false);
    set.SetKeyValue<CameraFacingTypes>(k.mCameraFacingType, CameraFacingTypes());
    // The scales start at one, which leaves the mesh at its own size, since a factor of zero would
    // collapse it.
    set.SetKeyValue<float>(k.mGlobalScale, 1.0f);
    set.SetKeyValue<Vector3>(k.mAxisScale, Vector3(1.0f, 1.0f, 1.0f));
    set.SetKeyValue<int>(k.mLayer, 0);
    set.SetKeyValue<bool>(k.mDepthTest, true);
    set.SetKeyValue<bool>(k.mDepthWrite, true);
    set.SetKeyValue<bool>(k.mDepthWriteAlpha, false);
    set.SetKeyValue<bool>(k.m3DAlpha, false);
    set.SetKeyValue<String>(k.mVertexShader, String());
    set.SetKeyValue<String>(k.mPixelShader, String());
    set.SetKeyValue<Map<String, String>>(k.mTextureOverrides, Map<String, String>());
    set.SetKeyValue<Map<String, String>>(k.mLightMapOverrides, Map<String, String>());
    set.SetKeyValue<Map<Symbol, Symbol>>(k.mLightingGroups, Map<Symbol, Symbol>());
    set.SetKeyValue<float>(k.mConstantAlpha, -1.0f);
    set.SetKeyValue<bool>(k.mColorWrite, true);
    set.SetKeyValue<bool>(k.mForceAsAlpha, false);
    set.SetKeyValue<bool>(k.mReceiveShadowsIntensityFlag, false);
    set.SetKeyValue<ZTestFunction>(k.mDepthTestFunction, ZTestFunction());
    set.SetKeyValue<String>(k.mShareSkeleton, String());
    set.SetKeyValue<bool>(k.mCull, true);
    set.SetKeyValue<bool>(k.mCastShadow, false);
    set.SetKeyValue<bool>(k.mReceiveShadows, true);
    set.SetKeyValue<float>(k.mReceiveShadowIntensity, 1.0f);
    set.SetKeyValue<bool>(k.mHighQualityShadow, false);
    set.SetKeyValue<bool>(k.mFogOverride, false);
    set.SetKeyValue<bool>(k.mFogEnabled, false);
    set.SetKeyValue<Color>(k.mFogColor, Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue<float>(k.mFogNear, 1.0f);
    set.SetKeyValue<float>(k.mFogFar, 20.0f);
    set.SetKeyValue<bool>(k.mCast2DShadow, false);
    set.SetKeyValue<bool>(k.mCartoon, false);
    // The flag is or-ed in, so flags the set already carries survive.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

// Writes the defaults under the module's file name into a folder the caller picks, while
// WriteModuleDefaults uses a fixed relative folder. The result says whether the helper succeeded.
bool RenderObject_Mesh::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

bool RenderObject_Mesh::WriteModuleDefaults() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

// ---- The mesh -----------------------------------------------------------------------------------

Handle<K7Texture> RenderObject_Mesh::TextureNamed(const String &name) {
    // An empty name gives a null handle and not a handle to a resource called "", so that IsNull
    // tells textures without a name apart.
    return name.empty() ? Handle<K7Texture>() : Handle<K7Texture>(name);
}

// The form the mesh key's callback takes: a pointer, where null means there is no value and the
// present mesh stays.
void RenderObject_Mesh::SetMeshKey(Handle<D3DMesh> *mesh) {
    if (mesh != nullptr)
        SetMesh(*mesh);
}

// Changes the mesh in a fixed order: unbind the old texture instances, store the new handle,
// gather what the triangle sets say, then rebuild and bind the new instances. A null handle does
// the first half and leaves the arrays empty.
void RenderObject_Mesh::SetMesh(const Handle<D3DMesh> &handle) {
    // Repeated callbacks with the same handle end here, which keeps the bound instances and their
    // state. New contents behind an unchanged handle are noticed by IsPreparedForMesh instead.
    if (handle == mhD3DMesh)
        return;
    Agent *agent = GetAgent();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    PropertySet *sceneProps = ScenePropertiesOf(agent);

    mLightingGroup = DefaultGroup();
    mbSelfIlluminated = false;
    mbHasLightMap = false;
    mAmbientColor = Color(0.0f, 0.0f, 0.0f, 1.0f);

    // The old mesh's per-texture keys and parents go.
    D3DMesh *old = HeldObject(mhD3DMesh);
    // The property set holds the addresses of these instances, so their callbacks must be gone
    // before ClearElements below destroys them.
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i) {
        TextureInstance &instance = mTextureInstances[i];
        if (props != nullptr)
            props->RemoveAllCallbacks(&instance);
        const int32_t index = instance.mTextureIndex;
        // An instance without an owner and with index -1 is inert: SetAlphaMode returns at once
        // for it.
        instance.mpOwner = nullptr;
        instance.mTextureIndex = -1;
        if (old != nullptr && sceneProps != nullptr && index >= 0 && index < old->mTriangleSetBatches.GetSize() &&
            old->mTriangleSetBatches[index] != nullptr)
            sceneProps->RemoveParent(old->mTriangleSetBatches[index]->mhMeshProperties, 0);
    }

    mbPreparedToDraw = false;
    mbMaterialDirty = true;
    // Stored before any new callback is bound, because CallAllCallbacks below can reach SetMeshKey
    // again. With the same handle that inner call stops at the test at the top and does not
    // rebuild the arrays under this loop. The cleared mbPreparedToDraw likewise holds back the
    // overrides and lighting groups.
    mhD3DMesh = handle;
    mpAlphaBuffer.reset();
    mpPreparedMesh = nullptr;
    mbHasGlow = false;
    mbHasAlpha = false;
    mTriangleSetInstances.clear();

    // A mesh that cannot be reached (missing, failed) leaves every array empty, and says nothing.
    D3DMesh *mesh = nullptr;
    if (!mhD3DMesh.IsNull() && PropertySet::IsUsable(mhD3DMesh))
        mesh = mhD3DMesh.GetObject();
    if (mesh != nullptr) {
        const int32_t setCount = mesh->mTriangleSets.GetSize();
        // One instance per triangle set, at the same index. SetAlphaMode and RefreshMaterials rely
        // on that pairing.
        mTriangleSetInstances.resize(size_t(setCount));
        // All four channels start at zero because alpha is averaged too. With two sets whose red
        // is 0.2 and 0.6, the sum is 0.8, the scale 0.5 and the ambient red 0.4.
        Color sum(0.0f, 0.0f, 0.0f, 0.0f);
        for (int32_t i = 0; i < setCount; ++i) {
            const D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
            mTriangleSetInstances[size_t(i)].mBlendMode = set.mAlphaMode;
            if (set.mGlowIntensity > 0.0f)
                mbHasGlow = true;
            // Alpha-tested sets are counted with the opaque ones; whatever else is not normal
            // makes the object one with alpha.
            if (set.mAlphaMode != BlendMode::eNormal && set.mAlphaMode != BlendMode::eAlphaTest)
                mbHasAlpha = true;
            if (set.mbSelfIlluminated)
                mbSelfIlluminated = true;
            // A light map has to be usable as well as named, so a mesh whose light map is missing
            // is treated as having none.
            if (!set.mhLightMap.IsNull() && PropertySet::IsUsable(set.mhLightMap))
                mbHasLightMap = true;
            sum = Color(sum.r + set.mAmbientColor.r, sum.g + set.mAmbientColor.g, sum.b + set.mAmbientColor.b,
                        sum.a + set.mAmbientColor.a);
        }
        // Without triangle sets there is nothing to average: the reset colour stays.
        if (setCount > 0) {
            const float scale = 1.0f / float(setCount);
            mAmbientColor = Color(sum.r * scale, sum.g * scale, sum.b * scale, sum.a * scale);
        }
    }

    // Cleared ahead of the null test, so that an object left without a mesh keeps no instances or
    // animated buffers of the old one.
    mTextureInstances.ClearElements();
    mLightMapTextureInstances.ClearElements();
    mVertexAnimationInstances.ClearElements();
    mpAnimatedPositions.reset();
    mpAnimatedNormals.reset();
    if (mesh == nullptr)
        return;

    mBoundingSphere = mesh->mBoundingSphere;
    mBoundingBox = mesh->mBoundingBox;
    const int32_t lightMaps = mesh->mLightmapTextureNames.GetSize();
    // Light map instances get no key callbacks. Their textures come from the mesh's names and,
    // once the mesh is prepared, from the light map overrides.
    mLightMapTextureInstances.Resize(lightMaps);
    for (int32_t i = 0; i < lightMaps; ++i) {
        TextureInstance &instance = mLightMapTextureInstances[i];
        instance.mTextureName = mesh->mLightmapTextureNames[i];
        instance.mhTexture = TextureNamed(instance.mTextureName);
        instance.mTextureNameSymbol = Symbol(instance.mTextureName);
    }
    mVertexAnimationInstances.Resize(mesh->mVertexAnimations.GetSize());
    // Sized once before any callback names an instance: the callbacks hold their addresses.
    const int32_t textures = mesh->mDiffuseTextureNames.GetSize();
    mTextureInstances.Resize(textures);
    for (int32_t i = 0; i < textures; ++i) {
        TextureInstance &instance = mTextureInstances[i];
        instance.mpOwner = this;
        instance.mTextureIndex = i;
        instance.mTextureName = mesh->mDiffuseTextureNames[i];
        instance.mhTexture = TextureNamed(instance.mTextureName);
        instance.mTextureNameSymbol = Symbol(instance.mTextureName);
        // A texture with no batch still gets its instance and its own texture, but has no keys to
        // bind.
        if (i >= mesh->mTriangleSetBatches.GetSize() || mesh->mTriangleSetBatches[i] == nullptr)
            continue;
        const D3DMesh::TriangleSetBatch &batch = *mesh->mTriangleSetBatches[i];
        // With no agent properties there are no callbacks to shield from the batch's defaults, so
        // the batch's set can join the scene properties in the ordinary notifying way.
        if (props == nullptr) {
            if (sceneProps != nullptr)
                sceneProps->AddParent(batch.mhMeshProperties, true);
            continue;
        }
        using T = TextureInstance;
        // These ten words are the ones in kTextureKeyWords. A word bound here but left out of that
        // list would not be flagged below, so an agent's own value for it could be passed over.
        props->AddCallback<T, BlendMode>(Symbol(batch.MakeKeyName("Alpha Mode")), &instance, &T::SetAlphaMode);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Alpha")), &instance, &T::SetAlpha);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Shear U")), &instance, &T::SetShearU);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Shear V")), &instance, &T::SetShearV);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Shear Origin U")), &instance, &T::SetShearOriginU);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Shear Origin V")), &instance, &T::SetShearOriginV);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Rotate Origin U")), &instance, &T::SetRotateOriginU);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Rotate Origin V")), &instance, &T::SetRotateOriginV);
        props->AddCallback<T, float>(Symbol(batch.MakeKeyName("Rotate")), &instance, &T::SetRotate);
        props->AddCallback<T, Handle<K7Texture>>(Symbol(batch.MakeKeyName("Texture")), &instance, &T::SetTexture);
        // The batch's own keys hold only their types' defaults (an "Alpha Mode" of Normal), which
        // must not take the place of what the mesh's triangle sets say: its set joins the parents
        // without telling the callbacks, and a full call passes its keys over. A value that the
        // agent's own sets give one of these keys does apply: its callback is flagged, so that it
        // runs now, or, when this runs inside a dispatch of the agent's set (which cannot be
        // entered again), at the next dispatch.
        if (sceneProps != nullptr)
            sceneProps->AddParent(batch.mhMeshProperties, false);
        for (const char *word : kTextureKeyWords) {
            const Symbol key(batch.MakeKeyName(word));
            const PropertySet::KeyInfo *info = props->GetKeyInfo(key, false, true);
            // eNoFullCallbacks marks a key that a full call passes over, which is the case of the
            // batch's own defaults. A key found without the flag has a value to apply, so its
            // callback is flagged.
            if (info != nullptr && (info->mFlags & PropertySet::KeyInfo::eNoFullCallbacks) == 0)
                props->NotifyKeyChanged(props, key);
        }
        // Inside the loop, so a mesh with three batches makes three full calls. That works because
        // the setters take their state from the value and never add to it.
        props->CallAllCallbacks(1);
    }
}

// Answers whether the last preparation still fits the mesh, and withdraws it if not. If the object
// was prepared at load stamp 4 and the mesh now says 5, the flag is cleared and the next
// PrepareToDraw does its work again.
bool RenderObject_Mesh::IsPreparedForMesh() {
    if (!mbPreparedToDraw)
        return false;
    // Once prepared, an object whose mesh is null or cannot be reached counts as still prepared,
    // since there are no contents to compare with.
    if (mhD3DMesh.IsNull() || !PropertySet::IsUsable(mhD3DMesh))
        return true;
    D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return true;
    if (mRenderMeshID != mesh->mLoadStamp) {
        mbPreparedToDraw = false;
        return false;
    }
    return true;
}

// Does the work that needs the mesh's contents, once per load stamp: loads the textures, makes the
// animated buffers and lets the waiting keys act. Calls in between return at the first test.
void RenderObject_Mesh::PrepareToDraw() {
    if (mhD3DMesh.IsNull() || !PropertySet::IsUsable(mhD3DMesh) || IsPreparedForMesh())
        return;
    HandleLock<D3DMesh> lock(mhD3DMesh);
    D3DMesh *mesh = lock.GetObject();
    if (mesh == nullptr)
        return;
    mpPreparedMesh = mesh;
    // Pairs a texture member of a triangle set with the words for its message, so a single loop
    // serves all the maps. A further kind of map needs just a row in the table.
    struct MapKind {
        Handle<K7Texture> D3DMesh::TriangleSet::*mpMap;
        const char *mpKind;
    };
    static const MapKind kMaps[] = {
        {&D3DMesh::TriangleSet::mhDiffuseMap, "diffuse map"},
        {&D3DMesh::TriangleSet::mhDetailMap, "detail map"},
        {&D3DMesh::TriangleSet::mhLightMap, "light map"},
        {&D3DMesh::TriangleSet::mhEnvMap, "env map"},
        {&D3DMesh::TriangleSet::mhBumpMap, "bump map"},
        {&D3DMesh::TriangleSet::mhSpecularColorMap, "specular color map"},
        {&D3DMesh::TriangleSet::mhAmbientMap, "ambient map"},
    };
    for (int32_t i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
        const D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
        for (const MapKind &kind : kMaps) {
            const Handle<K7Texture> &texture = set.*kind.mpMap;
            if (texture.IsNull())
                continue;
            // The result is dropped on purpose: the call is made for the load it brings about, and
            // the record's flag then tells whether that failed. A failed texture is reported and
            // preparation goes on.
            texture.GetObject();
            HandleObjectInfo *info = texture.GetHandleObjectInfo();
            if (info != nullptr && (info->mFlags & HandleObjectInfo::eFailed) != 0)
                ConsoleOut(0) << "Mesh: \"" << mesh->mName << "\" failed to load " << kind.mpKind << " \""
                              << texture.GetObjectName() << "\".\n";
        }
    }
    if (mesh->mAnimatedVertexCount > 0)
        CreateAnimatedVertexBuffers();
    // The stamp and the flag must both be set before the callbacks below, because the override and
    // lighting group setters ask IsPreparedForMesh and would otherwise return without acting.
    mRenderMeshID = mesh->mLoadStamp;
    mbPreparedToDraw = true;
    // Keys that wait for the mesh's contents (overrides, lighting groups, constant alpha) act now.
    if (Agent *agent = GetAgent())
        if (PropertySet *props = agent->GetProperties())
            props->CallCallbacksOf(this, 1);
}

// The culling key is a permission, not the whole answer: a deformable mesh is not culled even with
// the key on, and neither is an object whose mesh cannot be reached.
bool RenderObject_Mesh::UsesCulling() {
    if (!mbCulling || mhD3DMesh.IsNull() || !PropertySet::IsUsable(mhD3DMesh))
        return false;
    const D3DMesh *mesh = mhD3DMesh.GetObject();
    return mesh != nullptr && !mesh->mbDeformable;
}

void RenderObject_Mesh::GetLightingGroups(Map<Symbol, Symbol> &groups) const {
    // Adds to the caller's map without clearing it. Two instances with the same texture name share
    // an entry, and the later one's group stays.
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i)
        groups[mTextureInstances[i].mTextureNameSymbol] = mTextureInstances[i].mLightingGroup;
}

// Finds the skeleton that deforms the mesh, on the object's own agent or, when sharing is on, on
// the agent of the stored name. The agent is looked up at each call, so callers must expect null
// when it or its node is absent.
SkeletonInstance *RenderObject_Mesh::GetSkeletonInstance(D3DMesh *mesh) const {
    if (mesh == nullptr || !mesh->mbDeformable)
        return nullptr;
    Agent *agent = GetAgent();
    if (mbShareSkeleton)
        agent = Agent::FindAgent(Symbol(mSharedSkeletonAgentName));
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<SkeletonInstance>(Symbol(), false);
}

bool RenderObject_Mesh::LightingGroupCastsShadows(const Symbol &group) const {
    Agent *agent = GetAgent();
    // An object without an agent falls back to the scene it was made with. No scene or no such
    // light group means no shadows.
    Scene *scene = agent != nullptr ? agent->mpScene.get() : GetScene();
    if (scene == nullptr)
        return false;
    const LightGroup *lights = scene->GetLightGroup(group, false);
    return lights != nullptr && lights->HasShadowCaster();
}

// Narrower than mbHasAlpha, which SetMesh also raises for other blended modes: here eAlpha alone
// counts. It reads the mesh's own modes, so an "Alpha Mode" key that changed an instance's
// mBlendMode has no effect on it.
bool RenderObject_Mesh::HasAlphaBlendedTriangleSet() {
    if (mhD3DMesh.IsNull() || !PropertySet::IsUsable(mhD3DMesh))
        return false;
    const D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return false;
    for (int32_t i = 0; i < mesh->mTriangleSets.GetSize(); ++i)
        if (mesh->mTriangleSets[i].mAlphaMode == BlendMode::eAlpha)
            return true;
    return false;
}

bool RenderObject_Mesh::UsesZ3DAlpha() {
    // Walking the triangle sets at each draw would be wasteful, so the answer is kept and reused
    // while mbAlphaSetChecked stays set.
    if (!mbAlphaSetChecked) {
        mbHasAlphaBlendedSet = HasAlphaBlendedTriangleSet();
        mbAlphaSetChecked = true;
    }
    if (mbHasAlphaBlendedSet)
        return mbZ3DAlpha;
    // Without a blended set, the key matters just when constant alpha makes the object
    // see-through. A value of 0.5 passes and so does 0, while 1 is fully opaque and a negative
    // value is out of range, so both fail.
    return mbZ3DAlpha && mbConstantAlpha && mAlphaStreamValue >= 0.0f && mAlphaStreamValue < 1.0f;
}

// Rebuilds the materials from the triangle sets and this object's settings. The early returns
// leave mbMaterialDirty set, so the work stays due until it has really been done.
void RenderObject_Mesh::RefreshMaterials() {
    D3DMesh *mesh = HeldObject(mhD3DMesh);
    if (mesh == nullptr)
        return;
    const int32_t count = mesh->mTriangleSets.GetSize();
    if (int32_t(mTriangleSetInstances.size()) != count)
        return; // the instances are rebuilt by the next mesh change
    for (int32_t i = 0; i < count; ++i) {
        K7EffectMaterialInterface &material = mTriangleSetInstances[size_t(i)].mMaterial;
        material.SetFromTriangleSet(mesh->mTriangleSets[i], this);
        // The hash comes after the material is filled, since it has to describe the new state.
        material.ComputeStateHash();
    }
    mbMaterialDirty = false;
    // Goes up with each completed rebuild, so code that remembers an earlier count can tell that
    // the materials have changed since.
    ++mMaterialChangeCount;
}

// ---- Texture selection ----------------------------------------------------------------------------

void RenderObject_Mesh::TextureInstance::SetAlphaMode(BlendMode mode) {
    if (mpOwner == nullptr)
        return;
    const D3DMesh *mesh = HeldObject(mpOwner->mhD3DMesh);
    if (mesh == nullptr || mTextureIndex < 0 || mTextureIndex >= mesh->mTriangleSetBatches.GetSize() ||
        mesh->mTriangleSetBatches[mTextureIndex] == nullptr)
        return;
    // One texture may serve several triangle sets, and the batch lists them. The indices are
    // checked against the instance array: with sets 2 and 5 and four instances, 2 is written and 5
    // is skipped.
    const DCArray<int32_t> &sets = mesh->mTriangleSetBatches[mTextureIndex]->mTriangleSetIndices;
    for (int32_t i = 0; i < sets.GetSize(); ++i)
        if (sets[i] >= 0 && size_t(sets[i]) < mpOwner->mTriangleSetInstances.size())
            mpOwner->mTriangleSetInstances[size_t(sets[i])].mBlendMode = mode.mVal;
}

void RenderObject_Mesh::TextureInstance::SetTexture(const Handle<K7Texture> &texture) {
    // A usable texture from the key is marked as such, so that the reset in SetTextureOverrides
    // leaves it alone. Null or unusable values bring back the mesh's own texture and clear the
    // mark.
    if (!texture.IsNull() && PropertySet::IsUsable(texture)) {
        mhTexture = texture;
        mbTextureFromKey = true;
    } else {
        mhTexture = TextureNamed(mTextureName);
        mbTextureFromKey = false;
    }
}

// One override entry on the instance it matched: an empty name hides it, a loadable texture
// replaces its own (an unloadable one changes nothing).
void RenderObject_Mesh::ApplyOverride(TextureInstance &instance, const String &replacementName) {
    if (replacementName.empty()) {
        instance.mbHidden = true;
        // The mark must go along with the hiding. The reset loops skip marked instances, so a
        // hidden one that kept it would stay hidden after its override was removed.
        instance.mbTextureFromKey = false;
        return;
    }
    Handle<K7Texture> replacement(replacementName);
    if (PropertySet::IsUsable(replacement)) {
        instance.mhTexture = replacement;
        instance.mbTextureFromKey = false;
    }
}

void RenderObject_Mesh::SetTextureOverrides(const Map<String, String> &overrides) {
    // The instances can only be matched against a prepared mesh. Nothing is lost by returning, as
    // PrepareToDraw calls the setter again with the current value.
    if (!IsPreparedForMesh())
        return;
    // Everything goes back to the mesh's own textures before the entries are applied, so an entry
    // that has left the map leaves no trace and repeated calls end in the same state.
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i) {
        TextureInstance &instance = mTextureInstances[i];
        if (instance.mbTextureFromKey)
            continue;
        instance.mhTexture = TextureNamed(instance.mTextureName);
        instance.mbHidden = false;
    }
    for (const auto &entry : overrides) {
        TextureInstance *instance = FindTextureInstance(Symbol(entry.first));
        // A name that matches no texture of this mesh is passed over, so one map can serve agents
        // with different meshes.
        if (instance != nullptr)
            ApplyOverride(*instance, entry.second);
    }
}

void RenderObject_Mesh::SetLightMapOverrides(const Map<String, String> &overrides) {
    if (!IsPreparedForMesh())
        return;
    const D3DMesh *mesh = HeldObject(mhD3DMesh);
    // Equal counts make it sound to pair names and instances by index. If the mesh's contents have
    // changed their number, the reset is left out.
    if (mesh != nullptr && mesh->mLightmapTextureNames.GetSize() == mLightMapTextureInstances.GetSize()) {
        for (int32_t i = 0; i < mLightMapTextureInstances.GetSize(); ++i) {
            TextureInstance &instance = mLightMapTextureInstances[i];
            if (instance.mbTextureFromKey)
                continue;
            instance.mhTexture = TextureNamed(mesh->mLightmapTextureNames[i]);
            instance.mbHidden = false;
        }
    }
    for (const auto &entry : overrides) {
        TextureInstance *instance = nullptr;
        // Light maps are matched by the name of the texture they hold now, ignoring case, and the
        // search stops at the first match.
        for (int32_t i = 0; i < mLightMapTextureInstances.GetSize() && instance == nullptr; ++i)
            if (mLightMapTextureInstances[i].mhTexture.GetObjectName().EqualsNoCase(entry.first))
                instance = &mLightMapTextureInstances[i];
        if (instance != nullptr)
            ApplyOverride(*instance, entry.second);
    }
}

// ---- Lighting groups ------------------------------------------------------------------------------

void RenderObject_Mesh::SetLightingGroupsKey(const Map<Symbol, Symbol> &groups) {
    if (!IsPreparedForMesh())
        return;
    ApplyLightingGroups(groups);
}

// Gives each texture its own group, then picks the group for the object as a whole. Without simple
// lights, that is the first entry's group, or the default when the map is empty.
void RenderObject_Mesh::ApplyLightingGroups(const Map<Symbol, Symbol> &groups) {
    auto candidate = groups.begin();
    Symbol group = candidate != groups.end() ? candidate->second : DefaultGroup();
    bool uniform = true;
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i) {
        TextureInstance &instance = mTextureInstances[i];
        const Symbol *found = groups.GetValue(instance.mTextureNameSymbol);
        instance.mLightingGroup = found != nullptr ? *found : DefaultGroup();
    }
    const D3DMesh *mesh = HeldObject(mhD3DMesh);
    // A mesh lit by one lights block needs one group for all its textures: the candidates are
    // tried in key order until one fits every instance.
    if (mesh != nullptr && mesh->mbSimpleLights) {
        // Say the map holds a = g1 and b = g2 in that order and the mesh has just texture b. Its
        // instance is in g2, so the first candidate g1 fails, the next one g2 fits, and g2 becomes
        // the object's group.
        for (;;) {
            uniform = true;
            for (int32_t i = 0; i < mTextureInstances.GetSize() && uniform; ++i)
                uniform = mTextureInstances[i].mLightingGroup == group;
            // The end test also covers an empty map, whose iterator must not be moved on. There
            // all instances are in the default group and so is the candidate, which fits at once.
            if (uniform || candidate == groups.end())
                break;
            ++candidate;
            if (candidate == groups.end())
                break;
            group = candidate->second;
        }
        if (!uniform)
            ConsoleOut(0) << " **** " << mhD3DMesh.GetObjectName() << " won't work with simple lights\n";
    }
    // If no candidate fitted, this is the last one tried, and the console has been told.
    mLightingGroup = group;
}

// ---- Material keys --------------------------------------------------------------------------------

void RenderObject_Mesh::SetReceiveShadowIntensity(float value) {
    // Compared before it is stored, because the property set repeats values. Marking the material
    // dirty for an unchanged one would have the materials rebuilt for nothing. The fog setters
    // below follow the same pattern.
    if (value != mRecShadowsIntensity)
        mbMaterialDirty = true;
    mRecShadowsIntensity = value;
}

// The fog values are stored whether or not the override is on, so they are already in place when
// it is switched on.
void RenderObject_Mesh::SetFogOverride(bool on) {
    if (on != mbFogOverride)
        mbMaterialDirty = true;
    mbFogOverride = on;
}

void RenderObject_Mesh::SetFogMeshEnabled(bool on) {
    if (on != mbFogMeshEnabled)
        mbMaterialDirty = true;
    mbFogMeshEnabled = on;
}

void RenderObject_Mesh::SetFogMeshColor(Color *color) {
    if (color == nullptr)
        return;
    // Compared exactly, channel by channel and alpha included, so even a tiny step in an animated
    // colour has the materials rebuilt.
    if (color->r != mFogMeshColor.r || color->g != mFogMeshColor.g || color->b != mFogMeshColor.b ||
        color->a != mFogMeshColor.a)
        mbMaterialDirty = true;
    mFogMeshColor = *color;
}

// Near and far arrive through separate callbacks, so neither setter compares its value with the
// other plane, which may still hold its old value. The module's defaults are 1 and 20.
void RenderObject_Mesh::SetFogMeshNearPlane(float value) {
    if (value != mFogMeshNearPlane)
        mbMaterialDirty = true;
    mFogMeshNearPlane = value;
}

void RenderObject_Mesh::SetFogMeshFarPlane(float value) {
    if (value != mFogMeshFarPlane)
        mbMaterialDirty = true;
    mFogMeshFarPlane = value;
}

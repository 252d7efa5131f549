// Viewports: their place in the scene, their keys, their rectangle and their second view.
#include "Render/Scene/RenderObject_Viewport.h"

#include <cmath>
#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7CullingMode.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// Gives an agent a second view of its scene, driven by four property keys. Attach creates the
// object on the agent's node and SetAgent registers the setters as key callbacks, so a key change
// only writes a field. Prepare and GetViewportRect read those fields anew at each call, which is
// why no setter has to rebuild anything. Scene and agent are held through Ptr and tested for null
// before use. The passes must be emptied through Update or ClearInsts before Prepare, which itself
// only adds and sorts.
struct ViewportKeys {
    Symbol mOrigin{"Viewport Origin"};
    Symbol mSize{"Viewport Size"};
    Symbol mCamera{"Viewport Camera"};
    Symbol mRelative{"Viewport Relative"};
};
// Builds the symbols at the first call and never deletes them, so the reference stays valid even
// for callers that run during static destruction.
const ViewportKeys &ViewportKeysOnce() {
    static const ViewportKeys *sKeys = new ViewportKeys();
    return *sKeys;
}

// A coordinate of the rectangle as a whole pixel: NaN as 0, truncated toward zero, kept within
// the range an int holds.
int32_t Pixel(double value) {
    // NaN compares false against both limits below, so without this test it would reach the cast,
    // where the conversion is undefined.
    if (std::isnan(value))
        return 0;
    // The limit lies well under the int maximum of 2147483647, leaving room for the offset
    // GetViewportRect adds afterwards: 3.0e9 becomes 1000000000.
    if (value > 1.0e9)
        return 1000000000;
    if (value < -1.0e9)
        return -1000000000;
    return static_cast<int32_t>(value);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

} // namespace

// Only stores the agent. The key callbacks are bound in SetAgent, so passing an agent here does
// not make the viewport follow its keys.
RenderObject_Viewport::RenderObject_Viewport(Scene *scene, Agent *agent) : mpScene(scene), mpAgent(agent) {
    if (scene != nullptr)
        scene->AddViewport(this);
}

RenderObject_Viewport::~RenderObject_Viewport() {
    // Null after DetachFromScene, so a viewport the scene has already unlinked is not removed a
    // second time.
    if (Scene *scene = mpScene.get())
        scene->RemoveViewport(this);
    // The callbacks were registered with this object as their target; left in the set, a later key
    // change would call into a destroyed viewport.
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    mpAgent = nullptr;
    mpScene = nullptr;
}

// ---- The module ----------------------------------------------------------------------------------

void RenderObject_Viewport::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    if (agent->mpNode->GetObjData<RenderObject_Viewport>(Symbol(), false) != nullptr)
        return;
    // The constructor already joins the scene's list, before the keys are applied and before the
    // node knows the object.
    auto *viewport = new RenderObject_Viewport(agent->mpScene.get());
    viewport->SetAgent(agent);
    agent->mpNode->AddObjData<RenderObject_Viewport>(viewport, Symbol());
}

void RenderObject_Viewport::SetAgent(Agent *agent) {
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    const ViewportKeys &keys = ViewportKeysOnce();
    props->AddCallback<RenderObject_Viewport, Vector2>(keys.mOrigin, this, &RenderObject_Viewport::SetViewportOrigin);
    props->AddCallback<RenderObject_Viewport, Vector2>(keys.mSize, this, &RenderObject_Viewport::SetViewportSize);
    props->AddCallback<RenderObject_Viewport, String>(keys.mCamera, this, &RenderObject_Viewport::SetCamera);
    props->AddCallback<RenderObject_Viewport, bool>(keys.mRelative, this, &RenderObject_Viewport::SetViewportRelative);
    // Has to follow all four registrations: a key bound after it would leave its field at the
    // constructor's default until the key next changes.
    props->CallCallbacksOf(this, 1);
}

void RenderObject_Viewport::FillModulePropertySet(PropertySet &set) {
    const ViewportKeys &keys = ViewportKeysOnce();
    // These defaults differ from the constructor's zero size: in a fitted area of 1920 by 1080,
    // 0.2 gives a rectangle of 384 by 216.
    set.SetKeyValue<Vector2>(keys.mOrigin, Vector2(0.0f, 0.0f));
    set.SetKeyValue<Vector2>(keys.mSize, Vector2(0.2f, 0.2f));
    set.SetKeyValue<String>(keys.mCamera, String("cam_default"));
    set.SetKeyValue<bool>(keys.mRelative, true);
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool RenderObject_Viewport::CreateModulePropertySet(const String &folder) {
    return WriteModulePropertySetFile(folder, kModuleFileName, &FillModulePropertySet);
}

// ---- The view ------------------------------------------------------------------------------------

Camera *RenderObject_Viewport::FindCamera() const {
    Scene *scene = mpScene.get();
    if (scene == nullptr || mCamera.empty())
        return nullptr;
    Scene::AgentInfo *info = scene->FindAgentInfo(Symbol(mCamera));
    Agent *agent = info != nullptr ? info->mpAgent.get() : nullptr;
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<Camera>(Symbol(), false);
}

void RenderObject_Viewport::Prepare(uint32_t passMask) {
    Scene *scene = mpScene.get();
    Camera *camera = FindCamera();
    if (scene == nullptr || camera == nullptr)
        return;
    // One culling object serves all viewports and frames; the record holds only its address.
    static K7CullingModeDefault sCulling;
    const RenderObjectContext record{&mManager, passMask, camera, &sCulling, true};
    // Objects without an agent are skipped as well as hidden ones.
    for (RenderObjectInterface *object = scene->mRenderObjects.GetHead(); object != nullptr;
         object = LinkedList<RenderObjectInterface, 0>::Next(object)) {
        Agent *agent = object->GetAgent();
        if (agent != nullptr && !agent->mbHidden)
            object->Render(record);
    }
    // Sorting waits until the loop ends, so that it covers the instances of all objects together.
    mManager.SortPasses(passMask);
}

void RenderObject_Viewport::GetViewportRect(RenderViewport &viewport) const {
    int32_t bufferWidth = 0, bufferHeight = 0;
    RenderDevice::GetBackBufferSize(bufferWidth, bufferHeight);
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (mbViewportRelative) {
        RenderViewport fitted;
        RenderDevice::FitViewport(bufferWidth, bufferHeight, fitted);
        // The fraction is truncated to a pixel first and the fitted area's offset added after.
        // With a fitted area 1080 high starting at y 60, an origin of 0.5 gives 540 + 60 = 600.
        x = Pixel(double(mViewportOrigin.x) * fitted.mWidth) + fitted.mX;
        y = Pixel(double(mViewportOrigin.y) * fitted.mHeight) + fitted.mY;
        width = Pixel(double(fitted.mWidth) * mViewportSize.x);
        height = Pixel(double(fitted.mHeight) * mViewportSize.y);
    } else {
        x = Pixel(mViewportOrigin.x);
        y = Pixel(mViewportOrigin.y);
        width = Pixel(mViewportSize.x);
        height = Pixel(mViewportSize.y);
    }
    // Keys set by hand may ask for a rectangle the buffer does not have: cut it to the buffer.
    bufferWidth = bufferWidth > 0 ? bufferWidth : 0;
    // A negative buffer size would put Clamp's upper bound below its lower one.
    bufferHeight = bufferHeight > 0 ? bufferHeight : 0;
    viewport.mX = Clamp(x, 0, bufferWidth);
    viewport.mY = Clamp(y, 0, bufferHeight);
    // Measured from the clamped origin, so that has to be set first. In a buffer 1920 wide, x 1800
    // with width 400 leaves 120, and x 2500 becomes 1920 with width 0.
    viewport.mWidth = Clamp(width, 0, bufferWidth - viewport.mX);
    viewport.mHeight = Clamp(height, 0, bufferHeight - viewport.mY);
    viewport.mMinZ = 0.0f;
    viewport.mMaxZ = 1.0f;
}

// ---- Description ------------------------------------------------------------------------------------

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// Destruction and deletion only: a viewport is always made for a scene.
const MetaObjectFunctions kViewportFunctions = {
    nullptr,
    [](void *p) { delete static_cast<RenderObject_Viewport *>(p); },
    nullptr,
    nullptr,
    [](void *p) { static_cast<RenderObject_Viewport *>(p)->~RenderObject_Viewport(); },
    nullptr,
};

} // namespace

void RenderObject_Viewport::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the member records still exist after this call has handed them to the builder.
    // Only the four fields the keys set are described; manager, scene and agent are left out.
    static MetaMemberDescription sOrigin, sSize, sRelative, sCamera;
    MetaBuilder<RenderObject_Viewport>(pDesc)
        .Member<Vector2>(sOrigin, "mViewportOrigin", int32_t(offsetof(RenderObject_Viewport, mViewportOrigin)))
        .Member<Vector2>(sSize, "mViewportSize", int32_t(offsetof(RenderObject_Viewport, mViewportSize)))
        .Member<bool>(sRelative, "mbViewportRelative", int32_t(offsetof(RenderObject_Viewport, mbViewportRelative)))
        .Member<String>(sCamera, "mCamera", int32_t(offsetof(RenderObject_Viewport, mCamera)))
        .ObjectFunctions(&kViewportFunctions);
}

// Render objects: their place in the scene's render list and their description.
#include "Render/Scene/RenderObjectInterface.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

// The member initializers have run before the body, so the object joins the list with mRenderLayer
// 0 and mpScene already set. Derived constructors have not run yet at that point, so a virtual
// call made while joining would reach this class's versions.
RenderObjectInterface::RenderObjectInterface(Scene *scene) : mpScene(scene) {
    if (scene != nullptr)
        scene->AddRenderObject(this);
}

RenderObjectInterface::~RenderObjectInterface() {
    // The object must leave the list while mpScene still names the scene; clearing the pointer
    // first would leave a destroyed object linked there.
    if (Scene *scene = mpScene.get())
        scene->RemoveRenderObject(this);
    mpAgent = nullptr;
    mpScene = nullptr;
}

void RenderObjectInterface::Render(const RenderObjectContext &context) {
    if (context.mpManager == nullptr)
        return;
    LinearHeap &heap = RenderFrameHeap::Get();
    // Each pass gets an instance of its own from the frame heap, which is never deleted here. If
    // the heap gives null for pass 10, the instance already added to pass 3 stays.
    for (int32_t pass : {3, 10}) {
        K7RenderInst *inst = heap.New<K7RenderInst>();
        if (inst == nullptr)
            return;
        // Set before the instance is handed over, since this pointer leads a pass back to the
        // object whose DrawWithoutEffect it calls.
        inst->mpRenderObject = this;
        context.mpManager->AddInst(pass, inst);
    }
}

void RenderObjectInterface::SetRenderLayer(int32_t layer) {
    if (layer == mRenderLayer)
        return;
    // The new layer is stored before the object is added again, because the list is ordered by
    // layer. Going from 0 to 5, for example, removes the object and places it behind those already
    // at 5; without a scene only the number changes.
    mRenderLayer = layer;
    if (Scene *scene = mpScene.get()) {
        scene->RemoveRenderObject(this);
        scene->AddRenderObject(this);
    }
}

namespace {

// Made by their modules only: New answers null; deleting goes through the virtual destructor.
const MetaObjectFunctions kRenderObjectFunctions = {
    nullptr,
    [](void *p) { delete static_cast<RenderObjectInterface *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<RenderObjectInterface *>(p)->~RenderObjectInterface(); },
    nullptr,
};

} // namespace

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void RenderObjectInterface::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the member records outlive this call along with the description that refers to
    // them.
    static MetaMemberDescription sScene, sAgent, sLayer;
    MetaBuilder<RenderObjectInterface>(pDesc)
        .ObjectFunctions(&kRenderObjectFunctions)
        .Member<Ptr<Scene>>(sScene, "mpScene", int32_t(offsetof(RenderObjectInterface, mpScene)))
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(RenderObjectInterface, mpAgent)))
        .Member<int>(sLayer, "mRenderLayer", int32_t(offsetof(RenderObjectInterface, mRenderLayer)));
}

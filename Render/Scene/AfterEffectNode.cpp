// The after-effect pass records: their dependencies, and running them.
#include "Render/Scene/AfterEffectNode.h"

#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/K7EffectAEScreenSpaceInterface.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Device/K7RenderInst.h"

namespace {

// No table of after effects chains deeper than this; a deeper chain is a loop of needs.
constexpr int32_t kMaxDepth = 16;

// Inputs that no after effect is asked to fill: the scene, the glow and 2D-shadow sources that
// scene rendering draws, the outline buffers, and the id that names no slot.
bool IsSourceInput(int32_t slot) {
    return slot == 0 || slot == 6 || slot == 7 || slot == 19 || slot == 20 || slot == 21 || slot == 23;
}

enum : int32_t {
    kFirstShadowMapBlur = 22,
    kLastShadowMapBlur = 29,
    k2DShadowDiffMask = 30,
    k2DShadowFinal = 31,
    kGlow = 32,
};

bool OutputsRendered(const K7AfterEffect &afterEffect) {
    if (afterEffect.mOutputs.empty())
        return false;
    for (int32_t slot : afterEffect.mOutputs)
        if (slot < 0 || slot >= RenderDevice::kSlotCount || !RenderDevice::GetSlot(slot).mbRendered)
            return false;
    return true;
}

bool AnyOutputRendered(const K7AfterEffect &afterEffect) {
    for (int32_t slot : afterEffect.mOutputs)
        if (slot >= 0 && slot < RenderDevice::kSlotCount && RenderDevice::GetSlot(slot).mbRendered)
            return true;
    return false;
}

int32_t PassCount(const K7AfterEffect &afterEffect) {
    K7EffectBinary *binary = afterEffect.mhBinary.GetObject();
    K7Effect *effect = binary != nullptr ? binary->GetEffect() : nullptr;
    if (effect == nullptr)
        return 0;
    return effect->GetCurrentPassCount();
}

// The source flag a blur's first pass raises: the glow's blur (35 under 32), the 2D shadow's
// (35 under 31), shadow map k's (types 22 to 29); -1 for any other.
int32_t FirstPassFlag(int32_t type, int32_t rootType) {
    if (type == 35 && rootType == kGlow)
        return 0;
    if (type == 35 && rootType == k2DShadowFinal)
        return 1;
    if (type >= kFirstShadowMapBlur && type <= kLastShadowMapBlur)
        return type - 20;
    return -1;
}

} // namespace

bool AfterEffectNode::Execute(bool last) {
    if (mpAfterEffect == nullptr)
        return false;
    for (const std::unique_ptr<AfterEffectNode> &child : mChildren)
        if (!AnyOutputRendered(*child->mpAfterEffect) && !child->Execute(false))
            return false;
    // An after effect with nothing to draw into cannot stand for its outputs.
    if (mpAfterEffect->mOutputs.empty())
        return false;
    const int32_t output = mpAfterEffect->mOutputs.front();
    if (output < 0 || output >= RenderDevice::kSlotCount)
        return false;
    const int32_t passes = PassCount(*mpAfterEffect);
    if (passes > 1) {
        // The pair is made of the slot's own target and a second one.
        if (!RenderDevice::EnsureSlotTarget(output))
            return false;
        // An odd count starts in the primary and an even one in the secondary, so that the
        // swaps between passes land the last one in the primary.
        RenderDevice::AcquireSlotSecondTarget(output, (passes % 2) == 1);
    }
    RenderDevice::SetDrawingSlot(output);
    const int32_t type = mpAfterEffect->GetType();
    const int32_t rootType = RenderDevice::GetRunningAfterEffectType();
    bool drawn = true;
    for (int32_t pass = 0; pass < passes; ++pass) {
        if (passes == 1)
            RenderDevice::SetFullViewport();
        if (pass == 0)
            RenderDevice::RaiseFirstPassFlag(FirstPassFlag(type, rootType));
        else
            RenderDevice::LowerFirstPassFlags();
        K7RenderTarget *target = nullptr;
        if (last && pass == passes - 1) {
            RenderDevice::SetSlotTexelSize(0);
        } else {
            target = RenderDevice::GetSlotTexture(output);
            // Without a target the pass would land in the back buffer over the picture.
            if (target == nullptr) {
                drawn = false;
                break;
            }
            RenderDevice::SetSlotTexelSize(output);
        }
        K7RenderBucket bucket(target, true, nullptr);
        bucket.AddQuadPass(mpAfterEffect->mhBinary, pass, nullptr);
        bucket.Render(true);
        if (passes > 1 && pass != passes - 1)
            RenderDevice::SwapSlot(output);
    }
    RenderDevice::SetDrawingSlot(-1);
    // A source flag belongs to the passes of this node: a one-pass blur never reaches the later
    // pass that lowers it, and a flag left up would send every later after effect of the frame to
    // the blur's source instead of the scene picture.
    RenderDevice::LowerFirstPassFlags();
    if (drawn)
        RenderDevice::GetSlot(output).mbRendered = true;
    if (passes > 1)
        RenderDevice::ReleaseSlotSecondTarget(output);
    return drawn;
}

bool AfterEffectNode::Build(int32_t depth) {
    // A child already in place for the same writer is built again where it stands (a tree built
    // the same way each frame takes no memory); any other place gets a new node.
    size_t built = 0;
    auto finish = [&](bool ok) {
        mChildren.resize(built);
        return ok;
    };
    if (mpAfterEffect == nullptr || depth > kMaxDepth)
        return finish(false);
    for (int32_t input : mpAfterEffect->mInputs) {
        if (IsSourceInput(input))
            continue;
        K7AfterEffect *writer = RenderDevice::FindAfterEffectWritingSlot(input);
        if (writer == nullptr)
            return finish(false);
        if (built == mChildren.size())
            mChildren.push_back(nullptr);
        std::unique_ptr<AfterEffectNode> &child = mChildren[built];
        if (child == nullptr || child->mpAfterEffect != writer)
            child = std::make_unique<AfterEffectNode>(writer);
        if (!child->Build(depth + 1))
            return finish(false);
        ++built;
    }
    return finish(true);
}

void AfterEffectNode::Run(int32_t pass, int32_t sourceFlag) {
    if (mpAfterEffect == nullptr)
        return;
    const int32_t type = mpAfterEffect->GetType();
    int32_t childFlag = sourceFlag;
    if (type == kGlow)
        childFlag = 0;
    else if (type == k2DShadowDiffMask || type == k2DShadowFinal)
        childFlag = 1;
    for (const std::unique_ptr<AfterEffectNode> &child : mChildren)
        if (!OutputsRendered(*child->mpAfterEffect))
            child->Run(pass, childFlag);
    const int32_t ownFlag =
        type >= kFirstShadowMapBlur && type <= kLastShadowMapBlur ? 2 + (type - kFirstShadowMapBlur) : sourceFlag;
    RenderDevice::SetFirstPassSource(ownFlag);
    DrawAfterEffect(mpAfterEffect, pass);
    RenderDevice::SetFirstPassSource(-1);
    for (int32_t slot : mpAfterEffect->mOutputs)
        if (slot >= 0 && slot < RenderDevice::kSlotCount)
            RenderDevice::GetSlot(slot).mbRendered = true;
}

void AfterEffectNode::DrawAfterEffect(K7AfterEffect *afterEffect, int32_t pass) {
    if (afterEffect == nullptr || afterEffect->mOutputs.empty())
        return;
    K7EffectBinary *binary = afterEffect->mhBinary.GetObject();
    if (binary == nullptr)
        return;
    K7RenderTarget *target = RenderDevice::GetSlotTexture(afterEffect->mOutputs.front());
    if (target == nullptr)
        return;
    // The texel deltas are those of the first slot the pass reads.
    for (int32_t input : afterEffect->mInputs)
        if (input >= 0 && input < RenderDevice::kSlotCount) {
            RenderDevice::SetSlotTexelSize(input);
            break;
        }
    K7EffectAEScreenSpaceInterface block;
    block.SetFromSettings();
    block.ComputeStateHash();
    // The quality variant when there is one, else the after effect's own binary.
    Handle<K7EffectBinary> variant = binary->GetVariant(block.mVarianceFlags);
    K7EffectBinary *chosen = variant.GetObject() != nullptr ? variant.GetObject() : binary;
    K7Effect *effect = chosen->GetEffect();
    if (effect == nullptr)
        return;
    CreateScreenQuadBuffers();
    K7VertexBuffer *positions = GetScreenQuadPositions(), *uvs = GetScreenQuadTexCoords();
    if (positions == nullptr || uvs == nullptr)
        return;

    K7RenderInst draw;
    draw.mRenderState = K7RenderStateBlock::GetDefault();
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, D3DCULL_NONE);
    draw.mRenderState.SetField(K7RenderStateBlock::eZEnable, 0);
    draw.mRenderState.SetField(K7RenderStateBlock::eZWriteEnable, 0);
    draw.mpParameters[K7EffectParameterInterface::eAEScreenSpace] = &block;
    K7RenderInst::VertexBufferLink positionLink{positions, nullptr}, uvLink{uvs, nullptr};
    draw.AddVertexBuffer(positionLink);
    draw.AddVertexBuffer(uvLink);
    K7RenderInst::Range fan{0, 2, static_cast<uint16_t>(D3DPT_TRIANGLEFAN), nullptr};
    draw.AddRange(fan);

    RenderDevice::PushRenderTarget();
    RenderDevice::PushDepthBuffer();
    RenderDevice::SetRenderTarget(target, true, false, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    const int32_t passes = effect->BeginCurrentTechnique();
    for (int32_t p = 0; p < passes; ++p) {
        if (pass >= 0 && p != pass)
            continue;
        effect->BeginPass(p);
        effect->Draw(draw);
        effect->EndPassAndResetParameters();
    }
    effect->EndTechnique();
    RenderDevice::PopDepthBuffer();
    RenderDevice::PopRenderTarget();
}

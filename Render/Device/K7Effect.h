// K7Effect: how the renderer runs one effect variant. Per draw: BeginTechnique, then per pass
// BeginPass, Draw (any number of times), EndPass (or EndPassAndResetParameters), and
// EndTechnique, which unbinds what the effect bound so the next effect starts from known state.
// Parameter values go in by index through the setters (which answer whether the current pass
// binds the parameter); a draw applies its parameter blocks kind by kind and skips a kind whose
// block hash equals that of the block of the kind applied last in the pass (the module-wide
// parameter-block cache, emptied by EndPassAndResetParameters).
//
// A caller drawing one effect's pass draw after draw from separate calls (the screen quads) may
// hold the pass instead of ending it (HoldPass): its next draw of the same effect, technique and
// pass goes on in it (ContinueHeldPass), so what the device already holds is neither unbound nor
// bound again, and a block of the hash applied last is not applied again. Before anything else
// reaches the device the held pass ends as it would have: the begin of any technique or pass,
// the destruction of its effect, and the device's scene, target, clear, present and shutdown
// calls (RenderDevice) all end it first (EndHeldPass).
//
// K7HlslEffect_D3D (K7HlslEffect_D3D.h) is the one implementation.
// Invariants: main thread only; one effect in use at a time (the caches are module-wide).
#pragma once

#include <cstdint>

#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7RenderInst.h"

struct Color;
struct Vector3;
class K7Effect;
class K7Texture;

// The pass a screen draw left open (no effect: none).
struct K7HeldPass {
    K7Effect *mpEffect = nullptr;
    int32_t mTechnique = 0;
    int32_t mPass = 0;
};

// The block applied last in the pass, per kind, and its hash (0 and null: none).
struct K7ParameterBlockCache {
    uint32_t mHashes[K7EffectParameterInterface::eKindCount] = {};
    const K7EffectParameterInterface *mpBlocks[K7EffectParameterInterface::eKindCount] = {};
};

class K7Effect {
public:
    explicit K7Effect(int32_t effectType) : mEffectType(effectType) {}
    K7Effect(const K7Effect &) = delete;
    K7Effect &operator=(const K7Effect &) = delete;
    virtual ~K7Effect() = default;

    // Setters (false: the current pass binds the parameter on neither side).
    virtual bool SetFloat(int32_t, float) { return false; }
    virtual bool SetVector(int32_t, const float *) { return false; }
    virtual bool SetVectorArray(int32_t, int32_t, const float *) { return false; }
    virtual bool SetMatrix(int32_t, const float *) { return false; }
    virtual bool SetMatrixArray(int32_t, int32_t, const float *) { return false; }
    virtual bool SetTexture(int32_t, K7Texture *) { return false; }
    // The technique of that number, or the first when it has none.
    virtual int32_t GetPassCount(int32_t technique) = 0;
    virtual int32_t BeginTechnique(int32_t technique) = 0;
    virtual void EndTechnique() = 0;
    virtual void BeginPass(int32_t pass) = 0;
    virtual void EndPass() = 0;
    virtual void BeginParameterGroup(int32_t) {}
    virtual void EndParameterGroup(int32_t) {}
    virtual bool IsTechniqueSupported(int32_t technique) = 0;
    // Adds every parameter any pass binds on either side.
    virtual void CollectParameters(K7EffectParameterMask &mask) = 0;
    virtual void OnCreated() {}
    virtual void Draw(const K7RenderInst &draw) = 0;

    // Collects the effect's own parameter mask, then OnCreated.
    void Initialize();
    // A colour; unless `raw`, with gamma-correct rendering red, green and blue go as their
    // power 2.2.
    bool SetColor(int32_t parameter, const Color &color, bool raw);
    bool SetVector3(int32_t parameter, const Vector3 &vector, float w);
    // The texture parameter of a render-target slot (0-5: 79-84, 6-8: 86-88, 23: 85); false for
    // any other slot.
    bool SetTextureBySlot(int32_t slot, K7Texture *texture);
    // Slots 7 and 8 with the manager's current technique.
    int32_t GetCurrentPassCount();
    int32_t BeginCurrentTechnique();
    void EndPassAndResetParameters();
    bool UsesSpecialParameters() const { return IsSpecialParameterType(mEffectType); }
    // Types 8, 9, 10, 21 and 39 (the scene glows, "Simple" and "FX_Simple").
    static bool IsSpecialParameterType(int32_t effectType);

    int32_t GetEffectType() const { return mEffectType; }
    const K7EffectParameterMask &GetParameterMask() const { return mParameterMask; }

    // The module-wide parameter-block cache: all hashes 0 and no blocks.
    static void ResetParameterBlockCache();

    // Leaves the current pass (pass `pass` of technique number `technique`) open for the next
    // draw of this effect instead of ending it (beginning it ended any pass held before).
    void HoldPass(int32_t technique, int32_t pass);
    // Whether this effect holds that pass: the caller then draws in it without beginning it.
    bool ContinueHeldPass(int32_t technique, int32_t pass) const {
        return sHeld.mpEffect == this && sHeld.mTechnique == technique && sHeld.mPass == pass;
    }
    bool HoldsPass() const { return sHeld.mpEffect == this; }
    // Ends the held pass, if any, as EndPassAndResetParameters and EndTechnique would have.
    static void EndHeldPass() {
        if (sHeld.mpEffect != nullptr)
            EndHeldPassNow();
    }
    static bool IsPassHeld() { return sHeld.mpEffect != nullptr; }

protected:
    // The first step of a draw: every kind the effect uses whose block changed is applied within
    // its parameter group; answers whether any kind was applied.
    bool ApplyParameterBlocks(const K7RenderInst &draw) { return ApplyParameterBlocksOf(*this, draw); }
    // The same for an effect of a final type, whose group calls then go straight to it.
    template <class Effect> static bool ApplyParameterBlocksOf(Effect &effect, const K7RenderInst &draw);

    int32_t mEffectType;
    K7EffectParameterMask mParameterMask;

private:
    static void EndHeldPassNow();
    static constinit inline K7HeldPass sHeld{};
    static constinit inline K7ParameterBlockCache sBlockCache{};

protected:
    // Bit k: the mask shares a parameter with kind k's (set by Initialize).
    uint32_t mUsedGroups = 0;
};

template <class Effect> bool K7Effect::ApplyParameterBlocksOf(Effect &effect, const K7RenderInst &draw) {
    bool applied = false;
    // Only the kinds the effect uses (worked out once, when it was made).
    for (uint32_t groups = effect.mUsedGroups; groups != 0; groups &= groups - 1) {
        const int group = __builtin_ctz(groups);
        K7EffectParameterInterface *block = draw.mpParameters[group];
        // A draw without the block of a kind the effect uses leaves the values as they were.
        if (block == nullptr)
            continue;
        // Hot path: a block of the hash applied last costs nothing. The cache holds a block
        // once one was applied, so an unhashed block (hash 0) is never taken for one applied.
        if (block->mStateHash == sBlockCache.mHashes[group] && sBlockCache.mpBlocks[group] != nullptr)
            continue;
        const K7EffectParameterInterface *previous = sBlockCache.mpBlocks[group];
        sBlockCache.mpBlocks[group] = block;
        sBlockCache.mHashes[group] = block->mStateHash;
        effect.BeginParameterGroup(group);
        block->ApplyParameters(&effect, effect.mParameterMask, previous);
        effect.EndParameterGroup(group);
        K7EffectStats::CountBlock();
        applied = true;
    }
    return applied;
}

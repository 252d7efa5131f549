// K7HlslEffect_D3D: the register-level Direct3D 9 effect, built from the K7EffectBinaryDataHlsl_D3D
// entry of an effect binary without any effect framework. Each pass has its vertex and pixel
// shader made from the entry's bytecode, and per side a table from parameter index to constant
// register (or sampler stage, for the textures 64 to 100) and, per parameter group (the eight
// block kinds), the one contiguous register range the group's parameters occupy.
//
// Setters write into module-wide shadows of the constant registers (512 four-float registers a
// side, each side with a dirty flag); EndParameterGroup uploads the group's range of a dirty
// side in one call. Textures bind through the device layer's shared texture and sampler-word
// caches (a texture bound again binds nothing; sampler states are set field by field as they
// change); streams and the index buffer through its shared stream cache.
//
// Creation refuses an entry whose numbers fall outside what they index: technique numbers
// 0..7, parameter indices 0..148, sampler records on the textures 64..100, sampler stages
// 0..15, and constant registers that would reach past the device's registers (256 vertex,
// 224 pixel). So no setter ever writes outside a shadow. A shader the device refuses logs
// "Shader compile failed" and leaves its technique without passes (unsupported).
//
// Invariants: the current pass belongs to the current technique; the register tables hold -1 or
// a checked register; a group's range covers every register its parameters occupy on that side.
#pragma once

#include <cstdint>
#include <vector>

#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7RenderStateBlock.h"

class IDirect3DPixelShader9;
class IDirect3DVertexShader9;
class K7EffectBinary;
class K7EffectBinaryDataHlsl_D3D;

class K7HlslEffect_D3D final : public K7Effect {
public:
    static constexpr int kShadowRegisters = 512;
    static constexpr int kVertexRegisters = 256;
    static constexpr int kPixelRegisters = 224;
    static constexpr int kSamplerStages = 16;
    static constexpr int kStreamCount = 12;
    static constexpr int kGroupCount = K7EffectParameterInterface::eKindCount;

    // A run of constant registers (count 0: nothing to upload).
    struct RegisterRange {
        int32_t mFirst = 0;
        int32_t mCount = 0;
    };

    struct Pass {
        IDirect3DVertexShader9 *mpVertexShader = nullptr;
        IDirect3DPixelShader9 *mpPixelShader = nullptr;
        uint32_t mStreamFlags = 0;
        int32_t mVertexRegisters[K7EffectParameters::kParameterCount];
        int32_t mPixelRegisters[K7EffectParameters::kParameterCount];
        RegisterRange mVertexRanges[kGroupCount];
        RegisterRange mPixelRanges[kGroupCount];
        K7RenderStateBlock mStateBlock;
        K7RenderStateBlock mStateMask;

        Pass();
        // Releases both shaders.
        void Release();
    };

    struct Technique {
        std::vector<Pass> mPasses;
    };

    // The effect of an entry; null (with a console line on "Render") when the entry is refused.
    static K7HlslEffect_D3D *Create(const K7EffectBinaryDataHlsl_D3D &data, K7EffectBinary *binary);

    explicit K7HlslEffect_D3D(int32_t effectType);
    // Releases every pass's shaders.
    ~K7HlslEffect_D3D() override;

    bool SetFloat(int32_t parameter, float value) override;
    bool SetVector(int32_t parameter, const float *value) override;
    bool SetVectorArray(int32_t parameter, int32_t count, const float *values) override;
    bool SetMatrix(int32_t parameter, const float *matrix) override;
    bool SetMatrixArray(int32_t parameter, int32_t count, const float *matrices) override;
    bool SetTexture(int32_t parameter, K7Texture *texture) override;
    int32_t GetPassCount(int32_t technique) override;
    int32_t BeginTechnique(int32_t technique) override;
    void EndTechnique() override;
    void BeginPass(int32_t pass) override;
    void EndPass() override;
    void BeginParameterGroup(int32_t group) override;
    void EndParameterGroup(int32_t group) override;
    bool IsTechniqueSupported(int32_t technique) override;
    void CollectParameters(K7EffectParameterMask &mask) override;
    void Draw(const K7RenderInst &draw) override;

    // --- Inspection (tests and tools) -----------------------------------------------------
    int32_t GetTechniqueCount() const { return static_cast<int32_t>(mTechniques.size()); }
    // The index into the technique array of a technique number, -1 when the effect has none.
    int32_t GetTechniqueIndex(int32_t technique) const;
    const Technique *GetTechniqueAt(int32_t index) const;
    const Pass *GetCurrentPass() const { return mpCurrentPass; }
    uint32_t GetUsedStages() const { return mUsedStages; }
    const K7SamplerStateBlock &GetDefaultSamplerBlock(int32_t slot) const { return mSamplerBlocks[slot]; }
    const K7SamplerStateBlock &GetDefaultSamplerMask(int32_t slot) const { return mSamplerMasks[slot]; }

    // The module-wide constant shadows (one side: register r, four floats).
    static const float *GetVertexShadow(int32_t reg);
    static const float *GetPixelShadow(int32_t reg);

private:
    // The technique a number selects: its own, else the first; null when there is none.
    Technique *FindTechnique(int32_t technique);
    // Writes `registers` registers from `values` into the side(s) that bind the parameter.
    bool WriteRegisters(int32_t parameter, const float *values, int32_t registers);
    void BindTexture(int32_t stage, int32_t slot, K7Texture *texture);

    std::vector<Technique> mTechniques;
    K7SamplerStateBlock mSamplerBlocks[K7EffectParameters::kSamplerSlotCount];
    K7SamplerStateBlock mSamplerMasks[K7EffectParameters::kSamplerSlotCount];
    Technique *mpCurrentTechnique = nullptr;
    Pass *mpCurrentPass = nullptr;
    const RegisterRange *mpCurrentVertexRange = nullptr;
    const RegisterRange *mpCurrentPixelRange = nullptr;
    uint32_t mUsedStages = 0;
    int32_t mTechniqueIndex[8];
};

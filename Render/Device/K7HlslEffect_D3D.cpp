// The register-level Direct3D 9 effect: creation from a data entry (with the checks that keep a
// file's numbers inside the tables and registers they index), the constant shadows and their
// per-group uploads, texture and sampler binding through the shared caches, and the draw.
#include "Render/Device/K7HlslEffect_D3D.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "Core/Console.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/K7RenderInst.h"

namespace {

using Registers = float[4];

// The constant shadows of both shader kinds, shared by every effect (one device, one thread).
struct ConstantShadows {
    // Indexed by device register, so a range of the shadow can be uploaded as it stands. The
    // contents outlive a pass and an effect: a register keeps the last value written to it by
    // whichever effect wrote it.
    alignas(16) float mVertex[K7HlslEffect_D3D::kShadowRegisters][4];
    alignas(16) float mPixel[K7HlslEffect_D3D::kShadowRegisters][4];
    // One flag for a whole side, not one per register. WriteRegisters raises it and
    // EndParameterGroup lowers it once it has handled a range of that side.
    bool mbVertexDirty;
    bool mbPixelDirty;
};
constinit ConstantShadows gShadows = {};

// Register by register: a parameter holds one to a few, which a call to memcpy would cost more
// than it copies.
inline void CopyRegisters(Registers *to, const float *values, int32_t count) {
    for (int32_t r = 0; r < count; ++r)
        std::memcpy(to[r], values + 4 * r, sizeof(Registers));
}

// Sampler field values to device values: addressing 0 clamp, 1 wrap, 2 border; border colour 0
// transparent black, 1 opaque white. The fields are wider than their tables (words come from
// files): other values read as wrap and as transparent black.
DWORD AddressMode(uint32_t field) {
    switch (field) {
    case 0: return D3DTADDRESS_CLAMP;
    case 2: return D3DTADDRESS_BORDER;
    default: return D3DTADDRESS_WRAP;
    }
}
DWORD BorderColor(uint32_t field) { return field == 1 ? 0xFFFFFFFFu : 0x00000000u; }

// --- Creation checks ---------------------------------------------------------------------------

// Says why an entry is refused (one line on "Render") and answers false.
bool RefuseEffectLocation(int32_t effectType, const char *what, int32_t a, int32_t b = -1) {
    ConsoleBase &out = ConsoleOut(0, "Render");
    out << "Effect " << K7EffectManager::GetEffectName(effectType) << ": " << what << " " << a;
    // Parameter 0 is a real entry of the table, so a negative b is what stands for no parameter.
    if (b >= 0)
        out << " of parameter " << b;
    out << " is out of range\n";
    return false;
}

// A parameter binding of one side: the index in the table; a texture on a sampler stage 0..15;
// any other parameter with all its registers below the side's register count. A negative
// location binds nothing.
bool CheckLocation(int32_t effectType, const K7EffectBinaryDataCg::ParameterLocation &location, bool pixel) {
    const int32_t parameter = location.mParameter;
    // The unsigned cast turns a negative index into a huge one, so a single comparison refuses
    // both ends. This test has to come first, because the later ones use the index to look into
    // the table.
    if (static_cast<unsigned>(parameter) >= static_cast<unsigned>(K7EffectParameters::kParameterCount))
        return RefuseEffectLocation(effectType, "parameter", parameter);
    if (location.mLocation < 0)
        return true;
    if (K7EffectParameters::IsTexture(parameter)) {
        if (location.mLocation >= K7HlslEffect_D3D::kSamplerStages)
            return RefuseEffectLocation(effectType, "sampler stage", location.mLocation, parameter);
        return true;
    }
    const int32_t limit = pixel ? K7HlslEffect_D3D::kPixelRegisters : K7HlslEffect_D3D::kVertexRegisters;
    // Subtracting from the limit, rather than adding to the location, keeps a huge number from a
    // file from overflowing. A matrix takes 64 / 16 = 4 registers, so its last valid location is
    // limit - 4.
    if (location.mLocation > limit - K7EffectParameters::GetRegisterCount(parameter))
        return RefuseEffectLocation(effectType, pixel ? "pixel register" : "vertex register", location.mLocation, parameter);
    return true;
}

// Runs over the whole entry before Create builds anything, because Create uses these technique,
// parameter and sampler numbers as array indices without testing them again.
bool CheckEntry(int32_t effectType, const K7EffectBinaryDataHlsl_D3D &data) {
    for (const K7EffectBinaryDataCg::Technique &technique : data.mTechniques) {
        if (static_cast<unsigned>(technique.mTechnique) >= static_cast<unsigned>(K7EffectManager::kTechniqueCount))
            return RefuseEffectLocation(effectType, "technique", technique.mTechnique);
        for (const K7EffectBinaryDataCg::Pass &pass : technique.mPasses) {
            for (const K7EffectBinaryDataCg::ParameterLocation &location : pass.mVertexParameters)
                if (!CheckLocation(effectType, location, false))
                    return false;
            for (const K7EffectBinaryDataCg::ParameterLocation &location : pass.mFragmentParameters)
                if (!CheckLocation(effectType, location, true))
                    return false;
        }
    }
    // Create subtracts kFirstTexture from this index to get a sampler slot, so an index that is
    // not a texture would fall outside the slot arrays.
    for (const K7EffectBinaryDataCg::SamplerState &sampler : data.mSamplerState)
        if (!K7EffectParameters::IsTexture(sampler.mParameter))
            return RefuseEffectLocation(effectType, "sampler parameter", sampler.mParameter);
    return true;
}

// The register ranges of one side: per group, from the lowest register of the group's
// (non-texture) parameters the side binds to the last register of the highest.
void ComputeRanges(const int32_t (&table)[K7EffectParameters::kParameterCount],
                   K7HlslEffect_D3D::RegisterRange (&ranges)[K7HlslEffect_D3D::kGroupCount]) {
    // The group number serves directly as the mask index, which works because the block masks come
    // first in the table, in block-kind order.
    for (int group = 0; group < K7HlslEffect_D3D::kGroupCount; ++group) {
        const K7EffectParameterMask &mask = K7EffectParameters::GetMask(group);
        // These starting values describe an empty range: if no parameter qualifies, last stays
        // below first and the group gets a default RegisterRange.
        int32_t first = 0xFFFF;
        int32_t last = 0;
        for (int parameter = 0; parameter < K7EffectParameters::kParameterCount; ++parameter) {
            if (K7EffectParameters::IsTexture(parameter) || table[parameter] < 0 || !mask.Test(parameter))
                continue;
            // A matrix at register 4 and a float at register 10 give first 4 and last 10, a count
            // of 7. Registers 8 and 9 in the gap are uploaded too, with whatever the shadow holds
            // for them.
            first = std::min(first, table[parameter]);
            last = std::max(last, table[parameter] + K7EffectParameters::GetRegisterCount(parameter) - 1);
        }
        ranges[group] = last >= first ? K7HlslEffect_D3D::RegisterRange{first, last - first + 1}
                                      : K7HlslEffect_D3D::RegisterRange{};
    }
}

void ReportCompileFailure() { ConsoleOut(0, "Render") << "Shader compile failed\n"; }

// Makes one side's shader; false when the device refuses the bytecode (or there is no device).
template <class Shader> bool MakeShader(const BinaryBuffer &program, Shader *&shader) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    // Without a device no shader can be made, so Create treats this like refused bytecode and the
    // technique ends up unsupported.
    if (device == nullptr || program.mpData == nullptr)
        return false;
    const auto *tokens = static_cast<const DWORD *>(program.mpData);
    const auto size = static_cast<UINT>(program.mDataSize);
    HRESULT hr;
    if constexpr (std::is_same_v<Shader, IDirect3DPixelShader9>)
        hr = device->CreatePixelShader(tokens, size, &shader);
    else
        hr = device->CreateVertexShader(tokens, size, &shader);
    // The pointer is put back to null on failure, so that Pass::Release, which Create runs over
    // the passes of a failed technique, has nothing to release here.
    if (FAILED(hr) || shader == nullptr) {
        shader = nullptr;
        return false;
    }
    return true;
}

} // namespace

// --- Pass -------------------------------------------------------------------------------------

K7HlslEffect_D3D::Pass::Pass() {
    // Register 0 and sampler stage 0 are real locations, so -1 marks a parameter that the side
    // does not bind.
    std::fill(std::begin(mVertexRegisters), std::end(mVertexRegisters), -1);
    std::fill(std::begin(mPixelRegisters), std::end(mPixelRegisters), -1);
}

void K7HlslEffect_D3D::Pass::Release() {
    if (mpVertexShader != nullptr)
        mpVertexShader->Release();
    if (mpPixelShader != nullptr)
        mpPixelShader->Release();
    // Clearing the pointers makes a second Release do nothing.
    mpVertexShader = nullptr;
    mpPixelShader = nullptr;
}

// --- Creation ---------------------------------------------------------------------------------

K7HlslEffect_D3D::K7HlslEffect_D3D(int32_t effectType) : K7Effect(effectType) {
    std::fill(std::begin(mTechniqueIndex), std::end(mTechniqueIndex), -1);
    for (int i = 0; i < K7EffectParameters::kSamplerSlotCount; ++i) {
        mSamplerBlocks[i] = K7SamplerStateBlock(0);
        mSamplerMasks[i] = K7SamplerStateBlock(0);
    }
}

K7HlslEffect_D3D::~K7HlslEffect_D3D() {
    // The held pass is ended while the techniques and their shaders still exist. It cannot wait
    // for the base class destructor, since this class's members are gone by then.
    if (HoldsPass())
        EndHeldPass();
    for (Technique &technique : mTechniques)
        for (Pass &pass : technique.mPasses)
            pass.Release();
}

// Answers null only when CheckEntry refuses the entry. A shader that the device refuses still
// gives an effect, one whose technique has no passes. The caller takes over the new object.
K7HlslEffect_D3D *K7HlslEffect_D3D::Create(const K7EffectBinaryDataHlsl_D3D &data, K7EffectBinary *binary) {
    const int32_t effectType = binary != nullptr ? binary->mEffectType : 0;
    if (!CheckEntry(effectType, data))
        return nullptr;
    auto *effect = new K7HlslEffect_D3D(effectType);
    effect->mTechniques.reserve(static_cast<size_t>(data.mTechniques.GetSize()));
    for (const K7EffectBinaryDataCg::Technique &record : data.mTechniques) {
        // The index is the vector's size before the record is added. A file that lists technique 3
        // and then technique 0 gives mTechniqueIndex[3] = 0 and mTechniqueIndex[0] = 1. If a
        // technique number comes twice, the later record takes the index.
        effect->mTechniqueIndex[record.mTechnique] = static_cast<int32_t>(effect->mTechniques.size());
        Technique &technique = effect->mTechniques.emplace_back();
        technique.mPasses.reserve(static_cast<size_t>(record.mPasses.GetSize()));
        // A failure does not stop the loop, so every refused shader of the technique is reported
        // before its passes are dropped.
        bool failed = false;
        for (const K7EffectBinaryDataCg::Pass &source : record.mPasses) {
            Pass &pass = technique.mPasses.emplace_back();
            pass.mStateBlock = source.mStateBlock;
            pass.mStateMask = source.mStateMask;
            pass.mStreamFlags = source.mVertexDecl.mStreamFlags;
            // An empty program is reported but does not set failed: the pass stays, with a null
            // shader, and IsTechniqueSupported answers false for it.
            if (source.mVertexProgram.mDataSize > 0) {
                if (!MakeShader(source.mVertexProgram, pass.mpVertexShader)) {
                    ReportCompileFailure();
                    failed = true;
                } else {
                    // Any negative location is stored as -1. If a parameter is listed twice, its
                    // last location stands.
                    for (const K7EffectBinaryDataCg::ParameterLocation &location : source.mVertexParameters)
                        pass.mVertexRegisters[location.mParameter] = std::max(location.mLocation, -1);
                    // The table must be complete before this call, since the ranges are read from
                    // it and are not updated later.
                    ComputeRanges(pass.mVertexRegisters, pass.mVertexRanges);
                }
            } else {
                ConsoleOut(0, "Render") << "No vertex shader\n";
            }
            if (source.mFragmentProgram.mDataSize > 0) {
                if (!MakeShader(source.mFragmentProgram, pass.mpPixelShader)) {
                    ReportCompileFailure();
                    failed = true;
                } else {
                    for (const K7EffectBinaryDataCg::ParameterLocation &location : source.mFragmentParameters)
                        pass.mPixelRegisters[location.mParameter] = std::max(location.mLocation, -1);
                    ComputeRanges(pass.mPixelRegisters, pass.mPixelRanges);
                }
            } else {
                ConsoleOut(0, "Render") << "No pixel shader\n";
            }
        }
        // A technique with a shader the device refused has no passes: it is unsupported.
        if (failed) {
            // The shaders that did succeed are released here, because clearing the list would lose
            // the pointers. The technique itself stays in the vector, so the indices already
            // recorded remain right.
            for (Pass &pass : technique.mPasses)
                pass.Release();
            technique.mPasses.clear();
        }
    }
    for (const K7EffectBinaryDataCg::SamplerState &sampler : data.mSamplerState) {
        // Texture parameter 70 goes to slot 70 - 64 = 6.
        const int32_t slot = sampler.mParameter - K7EffectParameters::kFirstTexture;
        effect->mSamplerBlocks[slot] = sampler.mStateBlock;
        effect->mSamplerMasks[slot] = sampler.mStateMask;
    }
    return effect;
}

// --- Techniques and passes --------------------------------------------------------------------

K7HlslEffect_D3D::Technique *K7HlslEffect_D3D::FindTechnique(int32_t technique) {
    if (static_cast<unsigned>(technique) < 8u && mTechniqueIndex[technique] >= 0)
        return &mTechniques[static_cast<size_t>(mTechniqueIndex[technique])];
    return mTechniques.empty() ? nullptr : &mTechniques.front();
}

// Unlike FindTechnique this has no fallback: -1 tells the caller that the effect lacks the
// technique.
int32_t K7HlslEffect_D3D::GetTechniqueIndex(int32_t technique) const {
    return static_cast<unsigned>(technique) < 8u ? mTechniqueIndex[technique] : -1;
}

const K7HlslEffect_D3D::Technique *K7HlslEffect_D3D::GetTechniqueAt(int32_t index) const {
    // The cast turns a negative index into a huge one, so it also answers null.
    return static_cast<size_t>(index) < mTechniques.size() ? &mTechniques[static_cast<size_t>(index)] : nullptr;
}

int32_t K7HlslEffect_D3D::GetPassCount(int32_t technique) {
    const Technique *found = FindTechnique(technique);
    return found != nullptr ? static_cast<int32_t>(found->mPasses.size()) : 0;
}

int32_t K7HlslEffect_D3D::BeginTechnique(int32_t technique) {
    // A pass kept open from earlier drawing is closed before the current technique changes, since
    // it belongs to the technique being left.
    EndHeldPass();
    mpCurrentTechnique = FindTechnique(technique);
    // Until BeginPass picks a pass, the parameter setters answer false and Draw does nothing.
    mpCurrentPass = nullptr;
    return mpCurrentTechnique != nullptr ? static_cast<int32_t>(mpCurrentTechnique->mPasses.size()) : 0;
}

// Undoes what the technique left on the device: shaders, index buffer and the textures of the
// recorded stages. Vertex streams are the business of EndPass, which goes by the current pass and
// so has to be called before this.
void K7HlslEffect_D3D::EndTechnique() {
    if (mpCurrentTechnique == nullptr)
        return;
    mpCurrentTechnique = nullptr;
    mpCurrentPass = nullptr;
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    if (device != nullptr) {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
    RenderDevice::SetIndices(nullptr);
    RenderDeviceStateCache &cache = RenderDevice::GetStateCache();
    // Each step clears the lowest set bit, so only used stages are visited: a mask of binary 10010
    // unbinds stage 1, then stage 4.
    for (uint32_t stages = mUsedStages; stages != 0; stages &= stages - 1) {
        const int stage = __builtin_ctz(stages);
        if (device != nullptr)
            device->SetTexture(static_cast<DWORD>(stage), nullptr);
        // The cache must follow the device, or the next bind of the same texture would look
        // already done and be skipped. The sampler words stay known, because Direct3D 9 keeps
        // sampler states when a texture is unbound.
        cache.mTextures[stage] = nullptr;
    }
    mUsedStages = 0;
}

void K7HlslEffect_D3D::BeginPass(int32_t pass) {
    EndHeldPass();
    if (mpCurrentTechnique == nullptr || pass < 0 || pass >= static_cast<int32_t>(mpCurrentTechnique->mPasses.size()))
        return;
    Pass &current = mpCurrentTechnique->mPasses[static_cast<size_t>(pass)];
    // The declaration follows from the stream flags alone; Draw and EndPass later use the same
    // flags to choose which streams to bind and unbind.
    RenderDevice::SetVertexDeclaration(current.mStreamFlags);
    if (IDirect3DDevice9 *device = RenderDevice::GetDevice()) {
        device->SetVertexShader(current.mpVertexShader);
        device->SetPixelShader(current.mpPixelShader);
    }
    mpCurrentPass = &current;
    mUsedStages = 0;
}

void K7HlslEffect_D3D::EndPass() {
    if (mpCurrentPass == nullptr)
        return;
    // The mask drops flag bits at kStreamCount and above, which name no stream. Shaders and
    // textures stay bound until EndTechnique, and the technique stays current, so another
    // BeginPass can follow.
    for (uint32_t streams = mpCurrentPass->mStreamFlags & ((1u << kStreamCount) - 1); streams != 0;
         streams &= streams - 1)
        RenderDevice::SetStreamSource(__builtin_ctz(streams), nullptr);
    mpCurrentPass = nullptr;
}

// Goes through FindTechnique, so for a technique the effect lacks it answers for the first one,
// the same one that BeginTechnique would use. Every pass needs both shaders.
bool K7HlslEffect_D3D::IsTechniqueSupported(int32_t technique) {
    const Technique *found = FindTechnique(technique);
    if (found == nullptr || found->mPasses.empty())
        return false;
    for (const Pass &pass : found->mPasses)
        if (pass.mpVertexShader == nullptr || pass.mpPixelShader == nullptr)
            return false;
    return true;
}

// Only adds bits and does not clear the mask, so several effects can be gathered into one.
// Textures are included, because the same tables hold their sampler stages.
void K7HlslEffect_D3D::CollectParameters(K7EffectParameterMask &mask) {
    for (const Technique &technique : mTechniques)
        for (const Pass &pass : technique.mPasses)
            for (int parameter = 0; parameter < K7EffectParameters::kParameterCount; ++parameter)
                if (pass.mVertexRegisters[parameter] >= 0 || pass.mPixelRegisters[parameter] >= 0)
                    mask.Set(parameter);
}

// --- Constants --------------------------------------------------------------------------------

// In line in each setter: most calls are for parameters the pass does not read, and answer at
// the first test.
[[gnu::always_inline]] inline bool K7HlslEffect_D3D::WriteRegisters(int32_t parameter, const float *values,
                                                                    int32_t registers) {
    if (mpCurrentPass == nullptr || static_cast<unsigned>(parameter) >= unsigned(K7EffectParameters::kParameterCount))
        return false;
    // Unbound is -1, and the AND below is negative only if both values are: -1 & 12 gives 12 and
    // goes on, while -1 & -1 gives -1 and returns at once.
    const int32_t vertex = mpCurrentPass->mVertexRegisters[parameter];
    const int32_t pixel = mpCurrentPass->mPixelRegisters[parameter];
    // Hot path: blocks write every value they hold, most of which the pass does not read.
    if ((vertex & pixel) < 0 || K7EffectParameters::IsTexture(parameter))
        return false;
    // Never more than the parameter's own registers: creation checked that many, no more.
    const int32_t count = std::min(registers, K7EffectParameters::GetRegisterCount(parameter));
    if (count > 0 && values != nullptr) {
        // Both sides may read the same parameter, each at a register of its own, so each has its
        // own copy and flag. Nothing reaches the device here; EndParameterGroup does the upload.
        if (vertex >= 0) {
            CopyRegisters(&gShadows.mVertex[vertex], values, count);
            gShadows.mbVertexDirty = true;
        }
        if (pixel >= 0) {
            CopyRegisters(&gShadows.mPixel[pixel], values, count);
            gShadows.mbPixelDirty = true;
        }
    }
    // The answer says whether the pass reads the parameter, not whether something was copied: it
    // is true even for null values or a count of 0.
    return vertex >= 0 || pixel >= 0;
}

bool K7HlslEffect_D3D::SetFloat(int32_t parameter, float value) {
    // A register is four floats wide, so the value fills all of them and the shader may read it
    // from any component.
    const float values[4] = {value, value, value, value};
    return WriteRegisters(parameter, values, 1);
}

bool K7HlslEffect_D3D::SetVector(int32_t parameter, const float *value) { return WriteRegisters(parameter, value, 1); }

bool K7HlslEffect_D3D::SetVectorArray(int32_t parameter, int32_t count, const float *values) {
    // A negative count becomes 0 and copies nothing. WriteRegisters cuts the count further, to the
    // parameter's own registers.
    return WriteRegisters(parameter, values, std::clamp(count, 0, kShadowRegisters));
}

bool K7HlslEffect_D3D::SetMatrix(int32_t parameter, const float *matrix) { return WriteRegisters(parameter, matrix, 4); }

bool K7HlslEffect_D3D::SetMatrixArray(int32_t parameter, int32_t count, const float *matrices) {
    // Clamped before the multiplication, so a huge count cannot overflow. 18 matrices become 72
    // registers.
    return WriteRegisters(parameter, matrices, std::clamp(count, 0, kShadowRegisters / 4) * 4);
}

// In line in the draw's block loop (the class is final, so the loop calls these directly): the
// group calls come once for every block applied.
[[gnu::always_inline]] inline void K7HlslEffect_D3D::BeginParameterGroup(int32_t group) {
    // Null ranges make the matching EndParameterGroup upload nothing.
    if (mpCurrentPass == nullptr || static_cast<unsigned>(group) >= static_cast<unsigned>(kGroupCount)) {
        mpCurrentVertexRange = nullptr;
        mpCurrentPixelRange = nullptr;
        return;
    }
    mpCurrentVertexRange = &mpCurrentPass->mVertexRanges[group];
    mpCurrentPixelRange = &mpCurrentPass->mPixelRanges[group];
}

[[gnu::always_inline]] inline void K7HlslEffect_D3D::EndParameterGroup(int32_t) {
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    // One call sends the group's whole range, including registers this block did not write; the
    // shadow has their latest values. A block that wrote nothing leaves the flag down and costs no
    // upload.
    if (gShadows.mbVertexDirty && mpCurrentVertexRange != nullptr && mpCurrentVertexRange->mCount > 0) {
        if (device != nullptr)
            device->SetVertexShaderConstantF(static_cast<UINT>(mpCurrentVertexRange->mFirst),
                                             gShadows.mVertex[mpCurrentVertexRange->mFirst],
                                             static_cast<UINT>(mpCurrentVertexRange->mCount));
        // The flag is lowered and the upload counted even without a device, so the statistics come
        // out the same either way.
        gShadows.mbVertexDirty = false;
        K7EffectStats::CountUpload();
    }
    if (gShadows.mbPixelDirty && mpCurrentPixelRange != nullptr && mpCurrentPixelRange->mCount > 0) {
        if (device != nullptr)
            device->SetPixelShaderConstantF(static_cast<UINT>(mpCurrentPixelRange->mFirst),
                                            gShadows.mPixel[mpCurrentPixelRange->mFirst],
                                            static_cast<UINT>(mpCurrentPixelRange->mCount));
        gShadows.mbPixelDirty = false;
        K7EffectStats::CountUpload();
    }
    // The ranges are valid for one group only, so an EndParameterGroup without a new
    // BeginParameterGroup sends nothing.
    mpCurrentVertexRange = nullptr;
    mpCurrentPixelRange = nullptr;
}

// Answers the four floats last written for a register, which may not have been uploaded yet, or
// null outside the shadow.
const float *K7HlslEffect_D3D::GetVertexShadow(int32_t reg) {
    return static_cast<unsigned>(reg) < static_cast<unsigned>(kShadowRegisters) ? gShadows.mVertex[reg] : nullptr;
}

const float *K7HlslEffect_D3D::GetPixelShadow(int32_t reg) {
    return static_cast<unsigned>(reg) < static_cast<unsigned>(kShadowRegisters) ? gShadows.mPixel[reg] : nullptr;
}

// --- Textures ---------------------------------------------------------------------------------

bool K7HlslEffect_D3D::SetTexture(int32_t parameter, K7Texture *texture) {
    if (mpCurrentPass == nullptr || !K7EffectParameters::IsTexture(parameter))
        return false;
    // Slot and stage are different numbers: the slot picks the effect's sampler settings, the
    // stage is where the shader reads. Parameter 66 bound at location 3 uses slot 2 and stage 3.
    const int32_t slot = parameter - K7EffectParameters::kFirstTexture;
    const int32_t vertex = mpCurrentPass->mVertexRegisters[parameter];
    const int32_t pixel = mpCurrentPass->mPixelRegisters[parameter];
    if (vertex >= 0)
        BindTexture(vertex, slot, texture);
    if (pixel >= 0)
        BindTexture(pixel, slot, texture);
    return vertex >= 0 || pixel >= 0;
}

// Sends the device only what differs from the shared cache: first the texture, then the sampler
// fields that changed. It also records the stage in mUsedStages, from which EndTechnique knows
// what to unbind.
void K7HlslEffect_D3D::BindTexture(int32_t stage, int32_t slot, K7Texture *texture) {
    RenderDeviceState &state = RenderDevice::GetState();
    RenderDeviceStateCache &cache = RenderDevice::GetStateCache();
    IDirect3DDevice9 *device = state.mpDevice;
    // After a device creation or reset every stage counts as unset.
    if (state.mbSamplerCacheResetRequested) {
        for (IDirect3DTexture9 *&bound : cache.mTextures)
            bound = nullptr;
        // The stored sampler words are left alone but no longer trusted: a stage whose bit is
        // clear gets all its states sent again at its next bind.
        cache.mKnownSamplerMask = 0;
        state.mbSamplerCacheResetRequested = false;
    }
    IDirect3DTexture9 *deviceTexture = texture != nullptr ? texture->GetD3DTexture() : nullptr;
    // Hot path: the texture the stage already has (still this pass's to unbind at the end).
    if (cache.mTextures[stage] == deviceTexture) {
        if (deviceTexture != nullptr)
            mUsedStages |= 1u << stage;
        return;
    }
    cache.mTextures[stage] = deviceTexture;
    if (deviceTexture == nullptr) {
        if (device != nullptr)
            device->SetTexture(static_cast<DWORD>(stage), nullptr);
        return;
    }
    // Combines the texture's own sampler settings with those the effect gives for this slot, as
    // the slot's mask directs.
    const K7SamplerStateBlock word =
        K7SamplerStateBlock::Merge(texture->mSamplerState, mSamplerBlocks[slot], mSamplerMasks[slot]);
    if (device != nullptr)
        device->SetTexture(static_cast<DWORD>(stage), deviceTexture);
    const uint32_t bit = 1u << stage;
    const bool known = (cache.mKnownSamplerMask & bit) != 0;
    const K7SamplerStateBlock old(cache.mSamplerWords[stage]);
    if (!known || old != word) {
        // A stage in an unknown state counts as changed in every field, whatever the stored word
        // says.
        auto changed = [&](int field) { return !known || old.GetField(field) != word.GetField(field); };
        // Flags are compared as zero or non-zero, the way they are used below, so a change between
        // two non-zero values sends nothing.
        auto changedFlag = [&](int field) { return !known || (old.GetField(field) != 0) != (word.GetField(field) != 0); };
        if (device != nullptr) {
            const auto sampler = static_cast<DWORD>(stage);
            if (changed(K7SamplerStateBlock::eAddressU))
                device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, AddressMode(word.GetField(K7SamplerStateBlock::eAddressU)));
            if (changed(K7SamplerStateBlock::eAddressV))
                device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, AddressMode(word.GetField(K7SamplerStateBlock::eAddressV)));
            if (changed(K7SamplerStateBlock::eBorder))
                device->SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, BorderColor(word.GetField(K7SamplerStateBlock::eBorder)));
            // One flag drives three device states: without it minification, mip and magnification
            // all use point sampling, with it they take the filters from the device state.
            if (changedFlag(K7SamplerStateBlock::eFiltered)) {
                const bool filtered = word.GetField(K7SamplerStateBlock::eFiltered) != 0;
                device->SetSamplerState(sampler, D3DSAMP_MINFILTER, filtered ? state.mMinFilter : D3DTEXF_POINT);
                device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, filtered ? state.mMipFilter : D3DTEXF_POINT);
                device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filtered ? state.mMagFilter : D3DTEXF_POINT);
            }
            if (state.mbGammaCorrect && changedFlag(K7SamplerStateBlock::eSRGB))
                device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE,
                                        word.GetField(K7SamplerStateBlock::eSRGB) != 0 ? TRUE : FALSE);
        }
        // Stored together with the known bit, and without a device too, so the next bind compares
        // against this word.
        cache.mSamplerWords[stage] = word.mData;
        cache.mKnownSamplerMask |= bit;
    }
    mUsedStages |= bit;
}

// --- Drawing ----------------------------------------------------------------------------------

void K7HlslEffect_D3D::Draw(const K7RenderInst &draw) {
    Pass *pass = mpCurrentPass;
    if (pass == nullptr)
        return;
    // Needs the current pass, since the setters and parameter groups it drives look registers up
    // there. All constants and textures are in place before the first draw call below.
    ApplyParameterBlocksOf(*this, draw);
    RenderDevice::ApplyRenderStateBlock(K7RenderStateBlock::Merge(draw.mRenderState, pass->mStateBlock, pass->mStateMask));
    // Streams: the first buffer of the list with an element for a stream the pass reads feeds
    // it; the cache keeps the device from hearing a binding it already has.
    RenderDeviceStateCache &cache = RenderDevice::GetStateCache();
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    // The streams still without a buffer. A bit is cleared when a buffer takes the stream, and the
    // walk over the buffers ends early once none is left.
    uint32_t open = pass->mStreamFlags & ((1u << kStreamCount) - 1);
    for (const K7RenderInst::VertexBufferLink *link = draw.mpVertexBuffers; link != nullptr && open != 0;
         link = link->mpNext) {
        K7VertexBuffer *buffer = link->mpBuffer;
        if (buffer == nullptr)
            continue;
        // Walks a copy of the bits, so clearing bits in open does not disturb the loop.
        for (uint32_t streams = open; streams != 0; streams &= streams - 1) {
            const int stream = __builtin_ctz(streams);
            const K7VertexBuffer::VertexElement &element = buffer->mElements[stream];
            if (element.mComponentType == 0)
                continue;
            // Cleared before the cache test, so a binding that is already in place also counts as
            // served. If the pass reads streams 0, 1 and 2, and buffer A has 0 and 2 while buffer
            // B has 0 and 1, then A feeds 0 and 2 and B only 1.
            open &= ~(1u << stream);
            // The offset is compared as well, because one buffer can serve a stream from different
            // offsets. The stride needs no test, as it belongs to the buffer.
            if (cache.mStreams[stream] == buffer && cache.mStreamOffsets[stream] == element.mOffset)
                continue;
            cache.mStreams[stream] = buffer;
            cache.mStreamOffsets[stream] = element.mOffset;
            if (device != nullptr)
                device->SetStreamSource(static_cast<UINT>(stream), buffer->mpVertexBuffer,
                                        static_cast<UINT>(element.mOffset), static_cast<UINT>(buffer->mVertSize));
        }
    }
    if (K7IndexBuffer *indices = draw.mpIndexBuffer) {
        if (cache.mIndices != indices)
            RenderDevice::SetIndices(indices);
        // Both ends are included: indices 10 to 25 span 16 vertices. All ranges of the draw share
        // this span.
        const int32_t vertices = static_cast<int32_t>(draw.mMaxIndex) - static_cast<int32_t>(draw.mMinIndex) + 1;
        for (const K7RenderInst::Range *range = draw.mpRanges; range != nullptr; range = range->mpNext)
            RenderDevice::DrawIndexed(static_cast<D3DPRIMITIVETYPE>(range->mPrimitiveType), draw.mMinIndex, vertices,
                                      range->mStart, range->mCount);
    } else {
        // Without an index buffer a range counts vertices directly. In both branches an empty
        // range list draws nothing, though the parameters, states and streams have been set.
        for (const K7RenderInst::Range *range = draw.mpRanges; range != nullptr; range = range->mpNext)
            RenderDevice::Draw(static_cast<D3DPRIMITIVETYPE>(range->mPrimitiveType), range->mStart, range->mCount);
    }
}

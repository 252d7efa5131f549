// Seeds of the effect_file target: the demo's effects as effect-pack makes them (every manifest of
// demo/effects), written by the engine's writer whole (scrambled and plain) and as bodies behind
// the target's class table; entries whose numbers the effect creation refuses (a technique,
// parameter, sampler parameter, sampler stage or register out of range) and one of a class that
// is no effect data; and the target's own sample whole, cut and changed.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "tools/effect-pack/EffectPack.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

std::string WriteBinary(K7EffectBinary &binary, bool scrambled) {
    return WriteStream("seed.k7fxb", scrambled,
                       [&binary](MetaStream &stream) { return PerformMetaSerialize(&binary, &stream); });
}

// The seeds of one binary: whole in both forms (input choice 1) and as a body (choice 0, in the
// magic form given).
void PutBinary(const std::string &name, K7EffectBinary &binary, char form) {
    Put("effect_file", name + "-scrambled", std::string("\x01\x00", 2) + WriteBinary(binary, true));
    Put("effect_file", name + "-plain", std::string("\x01\x00", 2) + WriteBinary(binary, false));
    Put("effect_file", name + "-body-" + std::to_string(static_cast<int>(form)),
        std::string(1, '\0') + form + PlainBody(WriteBinary(binary, false)));
}

} // namespace

void EffectSeeds(const std::string &root) {
    K7EffectManager::Create();
    const std::filesystem::path folder = std::filesystem::path(root) / "demo" / "effects";
    std::vector<std::unique_ptr<K7EffectBinary>> binaries;
    for (const char *manifest : {"probe.effects.txt", "after_effects.effects.txt"}) {
        std::string error;
        if (!effect_pack::ParseManifest(ReadSource((folder / manifest).string()), folder, binaries, error))
            Fail(std::string("the demo's effects (") + manifest + "): " + error);
    }
    // The probe, the pass-through and the two that do their job.
    static const char kForms[] = {0, 2, 3, 4, 5};
    size_t next = 0;
    for (std::unique_ptr<K7EffectBinary> &binary : binaries) {
        const std::string name = K7EffectManager::GetEffectName(binary->mEffectType);
        if (binary->mEffectType == 0 || name == "FX_Simple" || name == "FX_Color" || name == "FX_Levels")
            PutBinary(name, *binary, kForms[next++ % sizeof kForms]);
    }
    // Numbers the effect creation refuses, each in a copy of the probe.
    struct Damage {
        const char *mName;
        void (*mApply)(K7EffectBinaryDataHlsl_D3D &entry);
    };
    const Damage damages[] = {
        {"technique-9", [](K7EffectBinaryDataHlsl_D3D &e) { e.mTechniques[0].mTechnique = 9; }},
        {"parameter-149",
         [](K7EffectBinaryDataHlsl_D3D &e) { e.mTechniques[0].mPasses[0].mVertexParameters[0].mParameter = 149; }},
        {"vertex-register-253",
         [](K7EffectBinaryDataHlsl_D3D &e) { e.mTechniques[0].mPasses[0].mVertexParameters[0].mLocation = 253; }},
        {"sampler-stage-16",
         [](K7EffectBinaryDataHlsl_D3D &e) { e.mTechniques[0].mPasses[0].mFragmentParameters[0].mLocation = 16; }},
        {"sampler-parameter-63",
         [](K7EffectBinaryDataHlsl_D3D &e) {
             K7EffectBinaryDataCg::SamplerState *state = e.mSamplerState.Emplace();
             state->mParameter = 63;
         }},
        {"empty-programs",
         [](K7EffectBinaryDataHlsl_D3D &e) { e.mTechniques[0].mPasses[0].mFragmentProgram.Clear(); }},
    };
    for (const Damage &damage : damages) {
        std::vector<std::unique_ptr<K7EffectBinary>> copies;
        std::string error;
        if (!effect_pack::ParseManifest(ReadSource((folder / "probe.effects.txt").string()), folder, copies, error) ||
            copies.empty())
            Fail("the demo's probe: " + error);
        auto *entry = static_cast<K7EffectBinaryDataHlsl_D3D *>(copies[0]->FindData(
            GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>(), K7EffectBinaryData::kPlatformPC));
        damage.mApply(*entry);
        PutBinary(damage.mName, *copies[0], kForms[next++ % sizeof kForms]);
    }
    // No entries, and an entry of another platform.
    K7EffectBinary empty(21, 0, 0);
    PutBinary("no-entries", empty, 0);
    K7EffectBinary other(39, 0, 0);
    auto *entry = new K7EffectBinaryDataHlsl_D3D();
    entry->mPlatform = 1;
    other.AddData(entry);
    PutBinary("other-platform", other, 2);
    // The target's own sample, whole (choice 2 with nothing spliced in), cut (choice 3) and with
    // a count made huge (choice 2).
    Put("effect_file", "sample", std::string("\x02\x00", 2));
    for (int at : {4, 20, 64, 160}) {
        Put("effect_file", "sample-cut-" + std::to_string(at), std::string(1, '\x03') + static_cast<char>(at));
        Put("effect_file", "sample-changed-" + std::to_string(at),
            std::string(1, '\x02') + static_cast<char>(at) + std::string("\xFF\xFF\xFF\x7F", 4));
    }
    K7EffectManager::Shutdown();
}

} // namespace fuzz_seeds

// The effect packer's work, shared by the effect-pack tool, the tests and the fuzz seeds: Direct3D
// shader assembly to bytecode (MojoShader's assembler), and a text manifest to effect binaries
// ("k7fxb") written by the engine's own writer.
//
// Manifest (one or more effects; '#' starts a comment line; words separated by blanks):
//   effect TYPE [features HEX] [variance HEX]   a new binary; TYPE is a type name of the effect
//                                               table ("FX_Glow") or its number
//   technique N                                 a technique of number N (0 to 7) of the effect
//   pass                                        a pass of the last technique (it imposes only the
//                                               render state its lines name)
//   streams HEX                                 the vertex streams its vertex shader reads
//   state FIELD VALUE                           a render-state field (name or number 0 to 19)
//                                               the pass sets: its value, and its bits in the mask
//   blend MODE                                  the blend fields of a blend mode (0 to 9)
//   array FIRST COUNT                           the pass's vertex shader reads registers FIRST to
//                                               FIRST + COUNT - 1 by index (c10[a0.x], a bone
//                                               palette): declared as one array in its constant
//                                               table, which indexed reads need; before "vs"
//   vs / ps                                     the shader source follows, up to a line "end"
//   vs FILE / ps FILE                           the shader source is that file (beside the manifest)
//   vertex NAME REGISTER                        where a parameter lives in the vertex shader (the
//   pixel NAME REGISTER                         table's name; "Sampler_" names bind a texture to a
//                                               sampler stage)
//   sampler NAME FIELD VALUE                    a sampler state the effect imposes on a texture
//                                               parameter (fields AddressU, AddressV, Filtered,
//                                               Border, SRGB, or 0 to 4)
// A binary is written as its variant's file name (K7EffectManager::GetVariantFileName).
//
// The packaged assembler writes usage 0 into the input declarations of ps_3_0 shaders: the
// packer sets each one from the source's own declaration of that register ("dcl_texcoord0 v0").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class K7EffectBinary;

namespace effect_pack {

// A run of constant registers a shader reads by index.
struct ConstantArray {
    uint32_t mFirst = 0;
    uint32_t mCount = 0;
};

// Assembles one shader; false with the assembler's message on an error. Each array is declared
// in the shader's constant table.
bool AssembleShader(const std::string &source, std::vector<uint32_t> &tokens, std::string &error,
                    const std::vector<ConstantArray> &arrays = {});

// The usage and usage index of each ps_3_0 input register the source declares, written into
// the matching declaration tokens (other shaders are left alone).
void SetPixelInputUsages(const std::string &source, std::vector<uint32_t> &tokens);

// Reads a manifest (shader files are looked up in `folder`); false with a message naming the
// line on any error.
bool ParseManifest(const std::string &text, const std::filesystem::path &folder,
                   std::vector<std::unique_ptr<K7EffectBinary>> &binaries, std::string &error);

// Writes the binary into the folder under its variant's file name (the plain meta-stream form);
// answers the path written, empty on failure.
std::filesystem::path WriteBinary(K7EffectBinary &binary, const std::filesystem::path &folder);

} // namespace effect_pack

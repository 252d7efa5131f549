// The effect packer: shader assembly, the ps_3_0 input usages, manifests and the binaries'
// files.
#include "EffectPack.h"

#include <mojoshader.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tools/ToolFiles.h"

namespace effect_pack {

namespace {

// Direct3D 9 bytecode: an instruction's opcode is its low 16 bits; "dcl" is 31 and is followed
// by its usage token (bit 31 set, usage in bits 0-4, usage index in bits 16-19) and its
// destination register (number in bits 0-10, type in bits 28-30 and 11-12).
constexpr uint32_t kOpcodeDcl = 31;
// The walk in SetPixelInputUsages treats these two opcodes apart: a comment keeps its length in a
// wider field than other instructions, and the end token stops the walk before any length is read
// from it.
constexpr uint32_t kOpcodeComment = 0xFFFE;
constexpr uint32_t kOpcodeEnd = 0xFFFF;
// Compared with the result of RegisterType: type 1 is the input file, the v registers.
constexpr uint32_t kRegisterInput = 1;
// The float constant registers of a shader model 3 vertex shader.
constexpr long long kMaxConstantRegisters = 256;

// Joins the split register type: bits 28-30 become its low three bits, and bits 11-12 move down by
// 8 to become bits 3-4. For 0x90000001 the result is 1, an input register; for 0xA0000800 it is 2
// | 8 = 10, a sampler.
uint32_t RegisterType(uint32_t token) { return ((token >> 28) & 0x7) | ((token >> 8) & 0x18); }

// The declaration usages by their assembly names.
int UsageOf(const std::string &name) {
    // The position in this table is the Direct3D usage number that goes into the token, so the
    // order must stay: "texcoord" gives 5 and "color" gives 10. Names are compared exactly, so
    // callers pass lower case.
    static const char *const kUsages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                          "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                          "color",    "fog",         "depth",        "sample"};
    for (int i = 0; i < static_cast<int>(sizeof(kUsages) / sizeof(kUsages[0])); ++i)
        if (name == kUsages[i])
            return i;
    // An unknown usage is not an error: SetPixelInputUsages then records nothing for that line,
    // and the token stays as the assembler wrote it.
    return -1;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can have.
std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits on runs of whitespace, so indentation, tabs and a trailing carriage return vanish. A
// blank line gives an empty list, which callers must test before they look at the first word.
std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. The whole text must be a number, so "12a" is refused. The value may be changed even
// when the result is false.
bool ParseNumber(const std::string &text, long long &value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtoll(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0';
}

// The render-state fields by name (the device state each drives).
int RenderStateField(const std::string &name) {
    static const std::map<std::string, int> kFields = {
        {"zenable", K7RenderStateBlock::eZEnable},
        {"zwriteenable", K7RenderStateBlock::eZWriteEnable},
        {"zfunc", K7RenderStateBlock::eZFunc},
        {"cullmode", K7RenderStateBlock::eCullMode},
        {"cullflip", K7RenderStateBlock::eCullFlip},
        {"alphatestenable", K7RenderStateBlock::eAlphaTestEnable},
        {"alphafunc", K7RenderStateBlock::eAlphaFunc},
        {"alpharef", K7RenderStateBlock::eAlphaRef},
        {"alphablendenable", K7RenderStateBlock::eAlphaBlendEnable},
        {"blendop", K7RenderStateBlock::eBlendOp},
        {"srcblend", K7RenderStateBlock::eSrcBlend},
        {"destblend", K7RenderStateBlock::eDestBlend},
        {"colorwriteenable", K7RenderStateBlock::eColorWriteEnable},
        {"separatealphablend", K7RenderStateBlock::eSeparateAlphaBlend},
        {"blendopalpha", K7RenderStateBlock::eBlendOpAlpha},
        {"srcblendalpha", K7RenderStateBlock::eSrcBlendAlpha},
        {"destblendalpha", K7RenderStateBlock::eDestBlendAlpha},
        {"blendfactor", K7RenderStateBlock::eBlendFactor},
    };
    auto found = kFields.find(Lower(name));
    if (found != kFields.end())
        return found->second;
    // A name outside the table may still be the field's index. The number is parsed first and only
    // then held against the range, so -1 comes back for text that is no number as well as for an
    // index of kFieldCount or more.
    long long number = -1;
    return ParseNumber(name, number) && number >= 0 && number < K7RenderStateBlock::kFieldCount ? int(number) : -1;
}

// Works as RenderStateField does, for the sampler block: a name in any letter case, or an index
// below that block's kFieldCount, else -1.
int SamplerField(const std::string &name) {
    static const std::map<std::string, int> kFields = {
        {"addressu", K7SamplerStateBlock::eAddressU}, {"addressv", K7SamplerStateBlock::eAddressV},
        {"filtered", K7SamplerStateBlock::eFiltered}, {"border", K7SamplerStateBlock::eBorder},
        {"srgb", K7SamplerStateBlock::eSRGB},
    };
    auto found = kFields.find(Lower(name));
    if (found != kFields.end())
        return found->second;
    long long number = -1;
    return ParseNumber(name, number) && number >= 0 && number < K7SamplerStateBlock::kFieldCount ? int(number) : -1;
}

// Unlike the field names, effect names must match in letter case. They are tried before the
// numeric form, so a type whose name looked like a number would be found by its name.
int EffectTypeOf(const std::string &name) {
    for (int type = 0; type < K7EffectManager::kEffectTypeCount; ++type)
        if (name == K7EffectManager::GetEffectName(type))
            return type;
    long long number = -1;
    return ParseNumber(name, number) && number >= 0 && number < K7EffectManager::kEffectTypeCount ? int(number) : -1;
}

} // namespace

// Turns shader assembly into bytecode words. On success the pixel input usages are corrected from
// the same source text; on failure the result is false, the tokens are empty and the error holds
// the first message. The arrays matter only to shaders that index constants through a register.
bool AssembleShader(const std::string &source, std::vector<uint32_t> &tokens, std::string &error,
                    const std::vector<ConstantArray> &arrays) {
    // The translator resolves an indexed read through the array that holds its base register.
    std::vector<std::string> names(arrays.size());
    // Each symbol keeps a bare pointer to its name's characters. The names vector therefore gets
    // its full size beforehand and must neither grow nor change until the assembler has returned.
    std::vector<MOJOSHADER_symbol> symbols(arrays.size());
    for (size_t i = 0; i < arrays.size(); ++i) {
        names[i] = "array" + std::to_string(i);
        MOJOSHADER_symbol &symbol = symbols[i];
        std::memset(&symbol, 0, sizeof(symbol));
        symbol.name = names[i].c_str();
        symbol.register_set = MOJOSHADER_SYMREGSET_FLOAT4;
        // The range is counted in four-float registers: an array with first 10 and count 20 covers
        // c10 to c29. The same count is given again below as the number of elements, each one row
        // of four columns.
        symbol.register_index = arrays[i].mFirst;
        symbol.register_count = arrays[i].mCount;
        symbol.info.parameter_class = MOJOSHADER_SYMCLASS_VECTOR;
        symbol.info.parameter_type = MOJOSHADER_SYMTYPE_FLOAT;
        symbol.info.rows = 1;
        symbol.info.columns = 4;
        symbol.info.elements = arrays[i].mCount;
    }
    const MOJOSHADER_parseData *data = MOJOSHADER_assemble(
        nullptr, source.data(), static_cast<unsigned>(source.size()), nullptr, 0,
        symbols.empty() ? nullptr : symbols.data(), static_cast<unsigned>(symbols.size()), nullptr, 0, nullptr,
        nullptr, nullptr, nullptr, nullptr);
    // Cleared before the outcome is known, so a caller that reuses its vector never finds an
    // earlier shader's words after a failure.
    tokens.clear();
    bool ok = data->error_count == 0 && data->output != nullptr && data->output_len > 0;
    if (!ok) {
        // Only the first error is reported. Its position is added only when it is not negative,
        // since MojoShader uses negative positions for errors that belong to no line.
        error = data->error_count > 0 && data->errors[0].error != nullptr ? data->errors[0].error : "no output";
        if (data->error_count > 0 && data->errors[0].error_position >= 0)
            error += " (line " + std::to_string(data->errors[0].error_position) + ")";
    } else {
        // The output length is in bytes and the vector holds 32-bit words, hence the division by
        // 4.
        tokens.resize(static_cast<size_t>(data->output_len) / 4);
        std::memcpy(tokens.data(), data->output, tokens.size() * 4);
        SetPixelInputUsages(source, tokens);
    }
    // The message and the bytecode both live in the parse data, so it is freed only after they
    // have been copied, on the failing path as well as the good one.
    MOJOSHADER_freeParseData(data);
    return ok;
}

// Works in two passes: the source text yields a usage token for each declared input register, then
// the bytecode is walked and the usage token of each matching declaration is overwritten. The
// stream keeps its length, so nothing after a changed token moves.
void SetPixelInputUsages(const std::string &source, std::vector<uint32_t> &tokens) {
    // 0xFFFF0300 is the version token of ps_3_0. Vertex shaders and other pixel models leave here
    // unchanged, which is why AssembleShader can call this for whatever it assembled.
    if (tokens.empty() || tokens[0] != 0xFFFF0300u)
        return;
    // "dcl_USAGE[INDEX][_modifiers] vN[.mask]" lines of the source: register N -> usage token.
    std::map<uint32_t, uint32_t> usages;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> words = Words(line);
        // The declaration must be the first word of its line. Sampler declarations such as "dcl_2d
        // s0" drop out here because their register does not begin with v.
        if (words.size() < 2 || Lower(words[0]).rfind("dcl_", 0) != 0 || Lower(words[1])[0] != 'v')
            continue;
        // For "dcl_texcoord3_centroid v2.xy" the letters end at 8 and the digits at 9, giving
        // usage 5 and index 3. The modifier after the digits is ignored, and register 2 gets the
        // token 0x80030005.
        const std::string declaration = Lower(words[0]).substr(4);
        size_t letters = 0;
        while (letters < declaration.size() && std::isalpha(static_cast<unsigned char>(declaration[letters])))
            ++letters;
        size_t digits = letters;
        while (digits < declaration.size() && std::isdigit(static_cast<unsigned char>(declaration[digits])))
            ++digits;
        const int usage = UsageOf(declaration.substr(0, letters));
        // A usage without digits has index 0, so "dcl_color" and "dcl_color0" give the same token.
        const uint32_t index = digits > letters ? uint32_t(std::atoi(declaration.substr(letters, digits - letters).c_str())) : 0;
        // The conversion stops at the first character that is no digit, which drops a write mask
        // such as ".xy".
        const uint32_t reg = uint32_t(std::atoi(words[1].c_str() + 1));
        if (usage >= 0)
            usages[reg] = 0x80000000u | uint32_t(usage) | ((index & 0xF) << 16);
    }
    // The instruction stream: each instruction token states its length in bits 24-27 (comments
    // in bits 16-30).
    for (size_t i = 1; i < tokens.size();) {
        // The walk starts at index 1 because word 0 is the version token. From there the index
        // must always rest on an instruction token, or operands would be read as opcodes.
        const uint32_t instruction = tokens[i];
        const uint32_t opcode = instruction & 0xFFFF;
        if (opcode == kOpcodeEnd)
            break;
        const size_t length = opcode == kOpcodeComment ? ((instruction >> 16) & 0x7FFF) : ((instruction >> 24) & 0xF);
        // The usage token is at i + 1 and the register token at i + 2. The bound is tested before
        // the register is read, so a stream cut short inside a declaration is not read past its
        // end. Sampler declarations use the same opcode and are kept out by the register type.
        if (opcode == kOpcodeDcl && i + 2 < tokens.size() && RegisterType(tokens[i + 2]) == kRegisterInput) {
            auto found = usages.find(tokens[i + 2] & 0x7FF);
            if (found != usages.end())
                tokens[i + 1] = found->second;
        }
        // The stated length leaves out the instruction token itself, hence the extra 1: a
        // declaration of length 2 advances the walk by 3.
        i += 1 + length;
    }
}

namespace {

// The manifest reader's state.
struct Reader {
    // Only references are kept, so the folder and the vector must outlive the reader.
    Reader(const std::filesystem::path &where, std::vector<std::unique_ptr<K7EffectBinary>> &out)
        : folder(where), binaries(out) {}

    const std::filesystem::path &folder;
    std::vector<std::unique_ptr<K7EffectBinary>> &binaries;
    // These three pointers are the current position in the manifest and own nothing. Each refers
    // to the newest element of its kind, and starting an outer element clears the inner ones, so a
    // line cannot land in an earlier effect or technique.
    K7EffectBinaryDataHlsl_D3D *data = nullptr;
    K7EffectBinaryDataCg::Technique *technique = nullptr;
    K7EffectBinaryDataCg::Pass *pass = nullptr;
    // The constant arrays the current pass's vertex shader reads by index.
    std::vector<ConstantArray> arrays;
    // Counted both by ParseManifest and by the loop that reads an inline shader, so that messages
    // name the right manifest line after a shader block too.
    int line = 0;
    std::string error;

    // Always returns false, so a handler can record the message and leave in one statement.
    bool Fail(const std::string &message) {
        error = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    // The constant arrays go to vertex shaders only. For an inline shader, the line number in
    // front of a failure is that of its "end", while the one in brackets counts within the
    // shader's own source.
    bool SetProgram(BinaryBuffer &program, const std::string &source, bool vertex) {
        std::vector<uint32_t> tokens;
        std::string message;
        if (!AssembleShader(source, tokens, message, vertex ? arrays : std::vector<ConstantArray>()))
            return Fail("shader: " + message);
        program.SetData(static_cast<int32_t>(tokens.size() * 4), tokens.data());
        return true;
    }

    // Serves the "vertex" and "pixel" lines alike; the table passed in decides which program the
    // register belongs to. The parameter must be known by name, and its index is what gets stored.
    bool Bind(const std::vector<std::string> &words, DCArray<K7EffectBinaryDataCg::ParameterLocation> &table) {
        long long reg = 0;
        if (pass == nullptr || words.size() != 3 || !ParseNumber(words[2], reg))
            return Fail("expected \"" + words[0] + " NAME REGISTER\" in a pass");
        const int32_t parameter = K7EffectParameters::FindParameter(words[1].c_str());
        if (parameter < 0)
            return Fail("no effect parameter is named " + words[1]);
        K7EffectBinaryDataCg::ParameterLocation location;
        location.mParameter = parameter;
        location.mLocation = static_cast<int32_t>(reg);
        table.Add(location);
        return true;
    }

    // Handles one manifest line, whose word list must not be empty. The stream is the one
    // ParseManifest reads from, so an inline shader takes its lines out of the caller's loop. The
    // order of the tests carries the nesting rules: "effect" needs nothing before it, "technique",
    // "pass" and "sampler" need an effect, and the rest need a pass.
    bool Line(const std::vector<std::string> &words, std::istream &rest) {
        const std::string &keyword = words[0];
        if (keyword == "effect") {
            const int type = words.size() >= 2 ? EffectTypeOf(words[1]) : -1;
            if (type < 0)
                return Fail("expected \"effect TYPE\" with a type of the effect table");
            long long features = 0, variance = 0;
            for (size_t i = 2; i + 1 < words.size(); i += 2) {
                long long value = 0;
                if (!ParseNumber(words[i + 1], value))
                    return Fail("not a number: " + words[i + 1]);
                if (words[i] == "features")
                    features = value;
                else if (words[i] == "variance")
                    variance = value;
                else
                    return Fail("unknown effect word " + words[i]);
            }
            // The loop above takes whole pairs only, so a last word without a value passes it
            // unseen. With the keyword and the type in front, complete pairs make an even count:
            // "effect T features 3" has 4 words, and a trailing "variance" makes 5.
            if (words.size() % 2 != 0)
                return Fail("features and variance take a value each");
            binaries.push_back(std::make_unique<K7EffectBinary>(type, uint32_t(features), uint32_t(variance)));
            data = new K7EffectBinaryDataHlsl_D3D();
            binaries.back()->AddData(data);
            technique = nullptr;
            pass = nullptr;
            return true;
        }
        if (data == nullptr)
            return Fail("\"" + keyword + "\" before any \"effect\"");
        long long number = 0;
        if (keyword == "technique") {
            if (words.size() != 2 || !ParseNumber(words[1], number) || number < 0 || number > 7)
                return Fail("expected \"technique N\" with N from 0 to 7");
            technique = data->mTechniques.Emplace();
            technique->mTechnique = static_cast<int32_t>(number);
            pass = nullptr;
            return true;
        }
        if (keyword == "pass") {
            if (technique == nullptr)
                return Fail("\"pass\" outside a technique");
            pass = technique->mPasses.Emplace();
            // Arrays belong to one pass, and a shader is assembled as soon as its line is read.
            // The "array" lines must therefore stand after "pass" and before the "vs" they serve.
            arrays.clear();
            // A pass imposes the render state its lines name, nothing else.
            pass->mStateMask = K7RenderStateBlock(0, 0, 0);
            return true;
        }
        // Sampler states are stored with the effect's data rather than in a pass, so this keyword
        // comes before the test for a current pass.
        if (keyword == "sampler") {
            long long value = 0;
            if (words.size() != 4 || !ParseNumber(words[3], value))
                return Fail("expected \"sampler NAME FIELD VALUE\"");
            std::string name = words[1];
            // The prefix is optional: "Sampler_X" is looked up as it stands, and "X" becomes
            // "Sampler_X".
            int32_t parameter = K7EffectParameters::FindParameter(name.rfind("Sampler_", 0) == 0 ? name.c_str()
                                                                                              : ("Sampler_" + name).c_str());
            const int field = SamplerField(words[2]);
            if (!K7EffectParameters::IsTexture(parameter) || field < 0)
                return Fail("no texture parameter " + name + " or no sampler field " + words[2]);
            // Lines for the same texture share one entry: "addressu" and "addressv" given on two
            // lines end up as two fields of a single state. A new entry is made only for a
            // parameter not yet in the list.
            K7EffectBinaryDataCg::SamplerState *state = nullptr;
            for (K7EffectBinaryDataCg::SamplerState &existing : data->mSamplerState)
                if (existing.mParameter == parameter)
                    state = &existing;
            if (state == nullptr) {
                state = data->mSamplerState.Emplace();
                state->mParameter = parameter;
                state->mStateMask = K7SamplerStateBlock(0);
            }
            state->mStateBlock.SetField(field, static_cast<uint32_t>(value));
            state->mStateMask.SetFieldMask(field);
            return true;
        }
        if (pass == nullptr)
            return Fail("\"" + keyword + "\" outside a pass");
        if (keyword == "streams") {
            if (words.size() != 2 || !ParseNumber(words[1], number))
                return Fail("expected \"streams HEX\"");
            // The number follows the usual prefixes, so a hexadecimal value needs its 0x: "0x13"
            // is 19, while "13" is thirteen.
            pass->mVertexDecl.mStreamFlags = static_cast<uint32_t>(number);
            return true;
        }
        if (keyword == "state") {
            // The word count is tested first and gives -1 on a mismatch, so neither words[1] nor
            // words[2] is read when it is absent.
            const int field = words.size() == 3 ? RenderStateField(words[1]) : -1;
            if (field < 0 || !ParseNumber(words[2], number))
                return Fail("expected \"state FIELD VALUE\"");
            pass->mStateBlock.SetField(field, static_cast<uint32_t>(number));
            // The value and its mask bit are set together, because the mask is what marks a field
            // as named by this pass.
            pass->mStateMask.SetFieldMask(field);
            return true;
        }
        if (keyword == "blend") {
            if (words.size() != 2 || !ParseNumber(words[1], number) || number < 0 || number > 9)
                return Fail("expected \"blend MODE\" with a mode from 0 to 9");
            pass->mStateBlock.SetBlendMode(static_cast<int>(number), false);
            // Claims the whole run of fields between the two ends for the pass, which relies on
            // their order in the enumeration. Lines take effect in turn, so a "state" line for one
            // of these fields must follow "blend" to have the last word.
            for (int field = K7RenderStateBlock::eAlphaTestEnable; field <= K7RenderStateBlock::eDestBlend; ++field)
                pass->mStateMask.SetFieldMask(field);
            return true;
        }
        if (keyword == "array") {
            long long first = 0, count = 0;
            // The end of the range may equal the limit: "array 10 246" reaches c255 and is
            // accepted, while "array 10 247" is refused. An empty array is refused as well.
            if (words.size() != 3 || !ParseNumber(words[1], first) || !ParseNumber(words[2], count) || first < 0 ||
                count < 1 || first + count > kMaxConstantRegisters)
                return Fail("expected \"array FIRST COUNT\" within the " + std::to_string(kMaxConstantRegisters) +
                            " constant registers");
            arrays.push_back(ConstantArray{uint32_t(first), uint32_t(count)});
            return true;
        }
        if (keyword == "vs" || keyword == "ps") {
            const bool vertex = keyword == "vs";
            BinaryBuffer &program = keyword == "vs" ? pass->mVertexProgram : pass->mFragmentProgram;
            std::string source;
            if (words.size() == 2) {
                std::string problem;
                // The name is taken relative to the folder given to ParseManifest; an absolute
                // path replaces that folder.
                if (!tool_files::ReadFile((folder / words[1]).string(), source, problem))
                    return Fail("cannot read " + problem);
            } else {
                for (std::string text; std::getline(rest, text);) {
                    ++line;
                    std::vector<std::string> inner = Words(text);
                    // Only a line holding "end" alone closes the source. Until then lines are
                    // taken raw, so blank ones and those starting with # reach the assembler
                    // instead of being skipped as in the manifest.
                    if (inner.size() == 1 && inner[0] == "end")
                        return SetProgram(program, source, vertex);
                    // std::getline removes the line break, and it is put back because both the
                    // assembler's line numbers and the search for declarations depend on it.
                    source += text + "\n";
                }
                return Fail("shader source without \"end\"");
            }
            return SetProgram(program, source, vertex);
        }
        if (keyword == "vertex")
            return Bind(words, pass->mVertexParameters);
        if (keyword == "pixel")
            return Bind(words, pass->mFragmentParameters);
        return Fail("unknown keyword " + keyword);
    }
};

} // namespace

// Appends one binary for each "effect" line and stops at the first line that fails. Binaries added
// before the failure stay in the vector, the last perhaps incomplete, so the caller must look at
// the result before using them.
bool ParseManifest(const std::string &text, const std::filesystem::path &folder,
                   std::vector<std::unique_ptr<K7EffectBinary>> &binaries, std::string &error) {
    Reader reader(folder, binaries);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are skipped, so the numbers match the manifest
        // text and start at 1.
        ++reader.line;
        std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        if (!reader.Line(words, in)) {
            error = reader.error;
            return false;
        }
    }
    return true;
}

// Returns the path of the written file, or an empty path when there is no file system or the write
// fails. A FileSysBase must exist before the call.
std::filesystem::path WriteBinary(K7EffectBinary &binary, const std::filesystem::path &folder) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return {};
    // The name comes from the type, features and variance alone, so two binaries that agree in all
    // three go to the same file.
    const std::string name = K7EffectManager::GetVariantFileName(binary.mEffectType, binary.mEffectFeatures,
                                                                 binary.mEffectVariance)
                                 .c_str();
    const std::filesystem::path target = std::filesystem::absolute(folder) / name;
    // The stream writes through the file system: through the folder's directory when it is
    // mounted (which then knows the new name at once), else through one mounted for the write.
    const String folderName((std::filesystem::absolute(folder).string() + "/").c_str());
    // Stays null when the folder was already mounted, so the cleanup below removes only a
    // directory this call added.
    DirectoryWin32 *mounted = nullptr;
    if (!fileSystem->SetCurrentDirectoryByPath(folderName)) {
        // The tool changes nothing in the folder but its own file: the engine's sweep of dead
        // writers' leftovers is off.
        mounted = new DirectoryWin32();
        mounted->Initialize(folderName, false, FileSys_Directory::eFlagKeepLeftovers);
        fileSystem->AddDirectory(mounted, true);
    }
    MetaStream stream;
    bool ok = stream.Open(String(target.string().c_str()), MetaStream::eMetaStream_Write) &&
              PerformMetaSerialize(&binary, &stream) == eMetaOpSucceed;
    stream.SetScrambled(false);
    // Close stands first so that it runs even after a failed write; the other way round, the short
    // circuit would skip it. Its own failure also makes the result fail.
    ok = stream.Close() && ok;
    // The folder is unmounted only once the stream has closed, since the stream writes through it,
    // and the directory is deleted only after the file system has let go of it.
    if (mounted != nullptr) {
        fileSystem->RemoveDirectoryA(mounted);
        delete mounted;
    }
    return ok ? target : std::filesystem::path();
}

} // namespace effect_pack

// The data entries of an effect binary: each entry carries, for one platform, what an effect
// object is built from. On this system the entry class is K7EffectBinaryDataHlsl_D3D (platform
// 2): techniques by number (0 to 7), each with its passes; a pass has its vertex and pixel
// shader bytecode, the vertex streams the vertex shader reads, where each effect parameter lives
// in either shader (a constant register, or a sampler stage for the textures), constant values
// (carried, never read here), and the render state it sets under a mask; the entry also has the
// sampler states the effect imposes on its texture parameters.
//
// Stored form (the default member walk over the descriptions below; members that are not plain
// data sit in size-prefixed blocks; counts and values little-endian):
//   mPlatform int32
//   mTechniques [block] count, then per technique: mTechnique int32, mPasses [block] count, then
//     per pass: mVertexProgram [block] int32 n + n bytes; mFragmentProgram [block] likewise;
//     mVertexDecl [block] mStreamFlags uint32; mVertexParameters and mFragmentParameters
//     [block each] count, then {mParameter int32, mLocation int32}; mVertexConstants and
//     mFragmentConstants [block each] count, then {mLocation int32, mValue [block] 4 floats};
//     mStateBlock and mStateMask [block each] mData [block] 3 uint32
//   mSamplerState [block] count, then {mParameter int32, mStateBlock uint32, mStateMask uint32}
// Reading builds each element with its defaults (a pass's state block and mask are the default
// render-state block, a sampler state's words the default sampler word) and reads it in place.
//
// The numbers an entry holds come from a file and are checked where they are used (the effect
// creation refuses an entry whose technique, parameter, sampler or register numbers fall outside
// the tables and registers they index).
//
// Ownership: an entry owns its arrays, the arrays their records, a pass its two code buffers;
// entries are owned by their binary and deleted through the virtual destructor.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/SArray.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/TypeName.h"
#include "Render/Device/K7RenderStateBlock.h"

class K7Effect;
class K7EffectBinary;

// The vertex streams a vertex shader reads: bit n for stream n (0 to 11).
struct K7VertexDeclaration {
    static constexpr const char kMetaTypeName[] = "class K7VertexDeclaration";
    ULong32 mStreamFlags;

    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class K7EffectBinaryData : public ListNode<K7EffectBinaryData, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class K7EffectBinaryData";
    // The platform of this system's entries.
    static constexpr int32_t kPlatformPC = 2;

    explicit K7EffectBinaryData(int32_t platform) : mPlatform(platform) {}
    K7EffectBinaryData(const K7EffectBinaryData &) = default;
    K7EffectBinaryData &operator=(const K7EffectBinaryData &) = default;
    virtual ~K7EffectBinaryData() = default;

    // The effect object of this entry (null from the base and from entries of other platforms).
    virtual K7Effect *CreateEffect(K7EffectBinary *binary);
    // Video memory the entry accounts for: none in every entry class.
    virtual int32_t GetVideoMemorySize() const { return 0; }
    // The description of the object's own class, and the address to hand it.
    virtual MetaClassDescription *GetMetaClassDescription() const;
    virtual void *GetObjectAddress() { return this; }
    // The same for the object functions' cast to the concrete object.
    MetaClassDescription *GetObjectMetaClassDescription() const { return GetMetaClassDescription(); }

    int32_t mPlatform;

    // Member "mPlatform" (int); the object functions make no object of the base.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class K7EffectBinaryDataCg : public K7EffectBinaryData {
public:
    static constexpr const char kMetaTypeName[] = "class K7EffectBinaryDataCg";

    struct ParameterLocation {
        static constexpr const char kMetaTypeName[] = "struct K7EffectBinaryDataCg::ParameterLocation";
        int32_t mParameter = 0; // effect parameter index, 0 to 148
        int32_t mLocation = 0;  // first constant register, or the sampler stage of a texture
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct ConstAssignment {
        static constexpr const char kMetaTypeName[] = "struct K7EffectBinaryDataCg::ConstAssignment";
        int32_t mLocation = 0;
        SArray<float, 4> mValue;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct SamplerState {
        static constexpr const char kMetaTypeName[] = "struct K7EffectBinaryDataCg::SamplerState";
        int32_t mParameter = 0; // a texture parameter, 64 to 100
        K7SamplerStateBlock mStateBlock;
        K7SamplerStateBlock mStateMask;
        // Both words are the default sampler word.
        SamplerState() : mStateBlock(K7SamplerStateBlock::GetDefault()), mStateMask(K7SamplerStateBlock::GetDefault()) {}
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct Pass {
        static constexpr const char kMetaTypeName[] = "struct K7EffectBinaryDataCg::Pass";
        BinaryBuffer mVertexProgram;   // vertex shader bytecode; empty: no vertex shader
        BinaryBuffer mFragmentProgram; // pixel shader bytecode; empty: no pixel shader
        K7VertexDeclaration mVertexDecl;
        DCArray<ParameterLocation> mVertexParameters;
        DCArray<ParameterLocation> mFragmentParameters;
        DCArray<ConstAssignment> mVertexConstants;
        DCArray<ConstAssignment> mFragmentConstants;
        // Both are the default render-state block in a new pass (the mask too, not zero).
        K7RenderStateBlock mStateBlock;
        K7RenderStateBlock mStateMask;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct Technique {
        static constexpr const char kMetaTypeName[] = "struct K7EffectBinaryDataCg::Technique";
        int32_t mTechnique = 0; // the technique number it fills, 0 to 7
        DCArray<Pass> mPasses;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    explicit K7EffectBinaryDataCg(int32_t platform) : K7EffectBinaryData(platform) {}
    MetaClassDescription *GetMetaClassDescription() const override;

    DCArray<Technique> mTechniques;
    DCArray<SamplerState> mSamplerState;

    // "Baseclass_K7EffectBinaryData", "mTechniques", "mSamplerState"; no object of its own.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class K7EffectBinaryDataHlsl_D3D final : public K7EffectBinaryDataCg {
public:
    static constexpr const char kMetaTypeName[] = "class K7EffectBinaryDataHlsl_D3D";

    K7EffectBinaryDataHlsl_D3D() : K7EffectBinaryDataCg(kPlatformPC) {}
    // The register-level Direct3D 9 effect (K7HlslEffect_D3D); null when the entry is refused.
    K7Effect *CreateEffect(K7EffectBinary *binary) override;
    MetaClassDescription *GetMetaClassDescription() const override;

    // "Baseclass_K7EffectBinaryDataCg" only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

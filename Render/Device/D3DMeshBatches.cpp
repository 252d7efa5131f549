// Texture batches: the triangle sets of a mesh grouped by diffuse texture, each batch with its
// property set of ten keys through which the texture's drawing on this mesh is changed; and
// BlendMode, the enumeration the first key carries.
#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"

namespace {

// The keys of a batch's property set, in creation order.
struct BatchKey {
    // Second half of a key name: MakeKeyName puts the batch's texture name and a dash in front of
    // it.
    const char *mpWord;
    // A function instead of a description, so the table holds only addresses and each description
    // is asked for when a batch is constructed.
    MetaClassDescription *(*mpType)();
};
const BatchKey kBatchKeys[] = {
    {"Alpha Mode", &GetMetaClassDescription<BlendMode>},
    {"Alpha", &GetMetaClassDescription<float>},
    {"Shear U", &GetMetaClassDescription<float>},
    {"Shear V", &GetMetaClassDescription<float>},
    {"Shear Origin U", &GetMetaClassDescription<float>},
    {"Shear Origin V", &GetMetaClassDescription<float>},
    {"Rotate Origin U", &GetMetaClassDescription<float>},
    {"Rotate Origin V", &GetMetaClassDescription<float>},
    {"Rotate", &GetMetaClassDescription<float>},
    {"Texture", &GetMetaClassDescription<Handle<K7Texture>>},
};

} // namespace

// --- Batches ----------------------------------------------------------------------------------

D3DMesh::TriangleSetBatch::TriangleSetBatch(const D3DMesh &mesh, const String &textureName)
    : mTextureName(textureName) {
    mMeshProperties.mPropertyFlags.mFlags |= PropertySet::ePrivate;
    mhMeshProperties = PropertySet::GetHandleByName(&mMeshProperties, MakePropertySetName(mesh.mName, textureName));
    // The set takes its object info from the handle, so the handle has to be obtained first.
    mMeshProperties.SetHandleObjectInfo(mhMeshProperties.GetHandleObjectInfo());
    // MakeKeyName reads mTextureName, which the initialiser list has already filled by the time
    // this loop runs.
    for (const BatchKey &key : kBatchKeys)
        mMeshProperties.CreateKey(Symbol(MakeKeyName(key.mpWord)), key.mpType());
}

D3DMesh::TriangleSetBatch::~TriangleSetBatch() = default;

// Mesh "crate" with texture "wood" gives "crate:wood" Mesh Properties, the quotes around the first
// part being part of the name.
String D3DMesh::TriangleSetBatch::MakePropertySetName(const String &meshName, const String &textureName) {
    String name("\"");
    name += meshName;
    name += ":";
    name += textureName;
    name += "\" Mesh Properties";
    return name;
}

void D3DMesh::TriangleSetBatch::AddTriangleSet(int32_t index) {
    if (mTriangleSetIndices.GetSize() == mTriangleSetIndices.GetCapacity()) {
        const int32_t capacity = mTriangleSetIndices.GetCapacity();
        // Grows by at least 10 and otherwise by the current capacity: 0 becomes 10, then 20, then
        // 40, so adding many sets rarely reallocates.
        mTriangleSetIndices.GrowBy(capacity > 10 ? capacity : 10);
    }
    mTriangleSetIndices.Add(index);
}

// For texture "wood" and the word "Shear U" the key is "wood - Shear U"; the Symbol made from this
// text identifies the key.
String D3DMesh::TriangleSetBatch::MakeKeyName(const char *keyWord) const {
    String name = mTextureName;
    name += " - ";
    name += keyWord;
    return name;
}

// Rebuilds the batches from nothing, so pointers to earlier batches dangle after a call. Batch p
// belongs to entry p of mDiffuseTextureNames.
void D3DMesh::BuildTriangleSetBatches() {
    for (TriangleSetBatch *batch : mTriangleSetBatches)
        delete batch;
    mTriangleSetBatches.Clear();
    const int32_t slots = mDiffuseTextureNames.GetSize();
    // One slot per texture name keeps the two arrays parallel. A texture that no triangle set uses
    // keeps its null slot, so code that walks the batches must test for null.
    for (int32_t i = 0; i < slots; ++i)
        mTriangleSetBatches.Add(nullptr);
    for (int32_t i = 0; i < mTriangleSets.GetSize(); ++i) {
        const int32_t p = mTriangleSets[i].mDiffuseTextureIndex;
        // A set whose texture is not in the list joins no batch.
        if (p < 0 || p >= slots)
            continue;
        if (mTriangleSetBatches[p] == nullptr) {
            const String &texture = mDiffuseTextureNames[p];
            // Only the last extension is dropped: "wall.a.tga" becomes "wall.a", and a name
            // without a dot is used whole.
            const size_t dot = texture.rfind('.');
            mTriangleSetBatches[p] = new TriangleSetBatch(*this, dot == String::npos ? texture : texture.substr(0, dot));
        }
        // The batch stores positions in mTriangleSets, so reordering or removing sets calls for a
        // rebuild.
        mTriangleSetBatches[p]->AddTriangleSet(i);
    }
}

// --- BlendMode --------------------------------------------------------------------------------

void BlendMode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    // Static, because the class description goes on referring to these entries after the function
    // has returned.
    static MetaEnumDescription sValues[10];
    static const char *const kNames[10] = {"Normal",           "Alpha",       "Alpha Alpha Test", "Alpha Test",
                                           "Inverse Alpha Test", "Add",       "Multiply",         "Inverse Multiply",
                                           "Alpha Add",        "Alpha Subtract"};
    MetaBuilder<BlendMode> b(pDesc);
    b.ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(BlendMode, mVal)), eMetaMemberEnum);
    // From the last value down: text is matched in that order.
    for (int v = 9; v >= 0; --v)
        b.EnumValue(sValues[9 - v], kNames[v], v);
    b.BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}

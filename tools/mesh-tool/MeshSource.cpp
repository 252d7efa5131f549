// The mesh source's parser and builder.
#include "tools/mesh-tool/MeshSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"

namespace mesh_tool {

namespace {

// A name's position is the alpha mode number ParseAlphaMode returns, so the order is part of the
// meaning: moving an entry changes the mode that ends up in every triangle set naming it.
const char *const kBlendNames[10] = {"Normal",         "Alpha",    "AlphaAlphaTest",  "AlphaTest", "InverseAlphaTest",
                                     "Add",            "Multiply", "InverseMultiply", "AlphaAdd",  "AlphaSubtract"};

// Takes a name from the table, matched with its exact case, or its decimal number: "Multiply" and
// "6" both give 6. On failure mode is left as it was.
bool ParseAlphaMode(const std::string &word, int32_t &mode) {
    for (int i = 0; i < 10; ++i)
        if (word == kBlendNames[i]) {
            mode = i;
            return true;
        }
    char *end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // No digits at all, or anything after them as in "3x", is refused. The range check also
    // catches overflow, because strtol then returns its largest or smallest long.
    if (end == word.c_str() || *end != '\0' || value < 0 || value > 9)
        return false;
    mode = static_cast<int32_t>(value);
    return true;
}

// A stream of `count` vertices of `floats` floats each, filled from `values`.
K7VertexBuffer *MakeStream(const std::vector<float> &values, int32_t count, int32_t floats, int32_t type) {
    auto *buffer = new K7VertexBuffer();
    // The stride is in bytes, four for each float. A buffer that cannot be made or locked is
    // deleted here, so the caller gets either a filled buffer or null.
    if (!buffer->Init(count, floats * 4, type, K7VertexBuffer::eStatic) || !buffer->Lock(false)) {
        delete buffer;
        return nullptr;
    }
    // The copy is sized by values, not by the buffer, so values must hold exactly count * floats
    // numbers.
    if (count > 0)
        std::memcpy(buffer->mpLockedData, values.data(), values.size() * sizeof(float));
    buffer->Unlock();
    return buffer;
}

// One set line and the triangles after it, three indices each. -1 stands for no texture, palette
// or bone.
struct SetSource {
    int32_t texture = -1;
    int32_t alpha = 0;
    int32_t palette = -1;
    int32_t bone = -1;
    std::vector<uint16_t> indices;
};

} // namespace

// Works in two passes: the loop checks each statement and collects vertices and sets, then the
// device buffers are built from the complete lists. Names, textures, palettes and the rigid flag
// go into the mesh while parsing, so after a false return the mesh may be partly filled.
bool BuildMesh(const std::string &source, const std::string &defaultName, D3DMesh &mesh, std::string &error) {
    std::istringstream lines(source);
    std::string line;
    // Blank and comment lines count too, so messages match the line in the source. After the loop
    // it stays at the last line, which is what the checks of the whole mesh report.
    int number = 0;
    // Numbers per vertex, -1 until the first one: 3 is a position, 5 adds texture coordinates, 6
    // adds a normal, 8 has the normal and then the texture coordinates.
    int form = -1;
    std::vector<std::vector<float>> vertices;
    // Per vertex: the three weights, and the four palette indices packed as bytes.
    std::vector<float> weights;
    std::vector<uint8_t> boneIndices;
    // This list and the other per-vertex ones grow together in the vertex branch; the skin and
    // alpha branches rely on that when they write to the last entry.
    std::vector<bool> skinned;
    // Per vertex: its alpha, and whether an alpha line gave it.
    std::vector<float> alphas;
    std::vector<bool> alphaGiven;
    std::vector<SetSource> sets;
    mesh.mName = String(defaultName.c_str());
    auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        // A hash starts a comment anywhere in a line, so no name can contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword))
            continue;
        if (keyword == "name") {
            std::string name;
            if (!(words >> name))
                return fail("name needs a name");
            mesh.mName = String(name.c_str());
        } else if (keyword == "vertex") {
            std::vector<float> v;
            float f;
            while (words >> f)
                v.push_back(f);
            // The loop above stops at the end of the line or at a word that is not a number; only
            // the first sets eof, so "1 2 3 x" is refused although three numbers were read.
            if (!words.eof() || (v.size() != 3 && v.size() != 5 && v.size() != 6 && v.size() != 8))
                return fail("a vertex has 3, 5, 6 or 8 numbers");
            if (form >= 0 && static_cast<int>(v.size()) != form)
                return fail("every vertex has the same form");
            form = static_cast<int>(v.size());
            vertices.push_back(v);
            skinned.push_back(false);
            // Placeholders keep the lists in step with the vertices until a skin or alpha line
            // replaces them.
            alphas.push_back(1.0f);
            alphaGiven.push_back(false);
            weights.insert(weights.end(), {0.0f, 0.0f, 0.0f});
            boneIndices.insert(boneIndices.end(), {0, 0, 0, 0});
        } else if (keyword == "skin") {
            int index[4];
            float weight[3];
            std::string extra;
            if (vertices.empty() || skinned.back())
                return fail("a skin line follows its vertex, once");
            if (!(words >> index[0] >> index[1] >> index[2] >> index[3] >> weight[0] >> weight[1] >> weight[2]) ||
                (words >> extra))
                return fail("skin needs four bone indices and three weights");
            for (int i = 0; i < 4; ++i) {
                if (index[i] < 0 || index[i] > 255)
                    return fail("a bone index is 0..255");
                // The last four bytes belong to the newest vertex: with three vertices the list
                // has 12 bytes and this writes 8 to 11.
                boneIndices[boneIndices.size() - 4 + i] = static_cast<uint8_t>(index[i]);
            }
            for (int i = 0; i < 3; ++i) {
                // Stated as a negated range so that a NaN, which fails every comparison, is
                // refused too.
                if (!(weight[i] >= 0.0f && weight[i] <= 1.0f))
                    return fail("a weight is 0..1");
                weights[weights.size() - 3 + i] = weight[i];
            }
            // The margin allows for rounded decimals: three weights of 0.33334 add up to 1.00002
            // and pass.
            if (weight[0] + weight[1] + weight[2] > 1.0001f)
                return fail("the weights add up to more than 1");
            skinned.back() = true;
        } else if (keyword == "alpha") {
            float alpha;
            std::string extra;
            if (vertices.empty() || alphaGiven.back())
                return fail("an alpha line follows its vertex, once");
            if (!(words >> alpha) || (words >> extra) || !(alpha >= 0.0f && alpha <= 1.0f))
                return fail("alpha needs one number from 0 to 1");
            alphas.back() = alpha;
            alphaGiven.back() = true;
        } else if (keyword == "texture") {
            std::string name;
            if (!(words >> name))
                return fail("texture needs a name");
            // The order of the texture lines gives the index that set lines use. It is looked up
            // after parsing, so a set may come before its texture.
            mesh.mDiffuseTextureNames.Add(String(name.c_str()));
        } else if (keyword == "palette") {
            DCArray<D3DMesh::PaletteEntry> palette;
            std::string bone;
            while (words >> bone) {
                D3DMesh::PaletteEntry entry;
                entry.mBoneName = Symbol(bone.c_str());
                palette.Add(entry);
            }
            mesh.mBonePalettes.Add(palette);
        } else if (keyword == "set") {
            SetSource set;
            std::string alpha;
            if (!(words >> set.texture >> alpha) || !ParseAlphaMode(alpha, set.alpha))
                return fail("set needs a texture index and an alpha mode");
            // Both are optional: a line that ends after the alpha mode leaves palette and bone at
            // -1, and one that ends after the palette leaves the bone at -1.
            if (words >> set.palette)
                words >> set.bone;
            sets.push_back(set);
        } else if (keyword == "tri") {
            int a, b, c;
            if (sets.empty())
                return fail("a triangle comes before its set");
            // 65535 is the most a 16-bit index can hold. Whether the vertex exists is checked
            // after the loop, so triangles may come before their vertices.
            if (!(words >> a >> b >> c) || a < 0 || b < 0 || c < 0 || a > 65535 || b > 65535 || c > 65535)
                return fail("tri needs three vertex indices");
            for (int i : {a, b, c})
                sets.back().indices.push_back(static_cast<uint16_t>(i));
        } else if (keyword == "rigid") {
            mesh.mFlags.mFlags |= D3DMesh::eRigidBones;
        } else {
            return fail("unknown statement \"" + keyword + "\"");
        }
    }
    if (vertices.empty())
        return fail("the mesh has no vertices");
    const int32_t count = static_cast<int32_t>(vertices.size());
    for (const SetSource &set : sets)
        for (uint16_t i : set.indices)
            if (i >= count)
                return fail("a triangle names vertex " + std::to_string(i) + " of " + std::to_string(count));

    // The streams: positions, then normals and texture coordinates when the form has them.
    std::vector<float> positions, normals, uvs;
    BoundingBox box;
    // Starting from the first vertex rather than from zero keeps the origin out of the box when
    // the mesh does not reach it.
    box.mMin = box.mMax = Vector3(vertices[0][0], vertices[0][1], vertices[0][2]);
    for (const std::vector<float> &v : vertices) {
        positions.insert(positions.end(), v.begin(), v.begin() + 3);
        box.mMin = Vector3(std::min(box.mMin.x, v[0]), std::min(box.mMin.y, v[1]), std::min(box.mMin.z, v[2]));
        box.mMax = Vector3(std::max(box.mMax.x, v[0]), std::max(box.mMax.y, v[1]), std::max(box.mMax.z, v[2]));
        if (form >= 6)
            normals.insert(normals.end(), v.begin() + 3, v.begin() + 6);
        // The texture coordinates are the last two numbers in both forms: 3 and 4 of five, 6 and 7
        // of eight.
        if (form == 5 || form == 8)
            uvs.insert(uvs.end(), v.end() - 2, v.end());
    }
    mesh.mBoundingBox = box;
    mesh.mBoundingSphere.mCenter = (box.mMin + box.mMax) * 0.5f;
    const Vector3 half = (box.mMax - box.mMin) * 0.5f;
    // Half the box's diagonal, so the sphere holds every vertex but need not be the smallest: a
    // box of 2 by 2 by 1 gives sqrt(1 + 1 + 0.25) = 1.5.
    mesh.mBoundingSphere.mRadius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
    mesh.mpPositions = MakeStream(positions, count, 3, K7VertexBuffer::ePositions);
    if (!normals.empty())
        mesh.mpNormals = MakeStream(normals, count, 3, K7VertexBuffer::eDirections);
    if (!uvs.empty())
        mesh.mpTexCoords0 = MakeStream(uvs, count, 2, K7VertexBuffer::eTexCoords);
    // A null stream is an error only where there was data for it; a form without normals or
    // texture coordinates leaves those pointers alone.
    if (mesh.mpPositions == nullptr || (!normals.empty() && mesh.mpNormals == nullptr) ||
        (!uvs.empty() && mesh.mpTexCoords0 == nullptr))
        return fail("the device refused a vertex stream");

    // The skinning streams: three float weights and four byte indices a vertex.
    const size_t skins = static_cast<size_t>(std::count(skinned.begin(), skinned.end(), true));
    // All or none, since a vertex without its line would go into the stream with placeholder
    // zeros.
    if (skins != 0 && skins != skinned.size())
        return fail("every vertex needs a skin line once one has");
    if (skins != 0) {
        mesh.mpBlendWeights = MakeStream(weights, count, 3, K7VertexBuffer::eBlendWeights);
        // Filled by hand because MakeStream copies floats, while this stream has four single bytes
        // a vertex.
        mesh.mpBlendIndices = new K7VertexBuffer();
        if (mesh.mpBlendWeights == nullptr ||
            !mesh.mpBlendIndices->Init(count, 4, K7VertexBuffer::eBlendIndices, K7VertexBuffer::eStatic) ||
            !mesh.mpBlendIndices->Lock(false))
            return fail("the device refused a skinning stream");
        std::memcpy(mesh.mpBlendIndices->mpLockedData, boneIndices.data(), boneIndices.size());
        mesh.mpBlendIndices->Unlock();
        mesh.mbDeformable = true;
    }

    // The vertex alpha stream: one float a vertex, stored with the mesh once it says it has one.
    const size_t given = static_cast<size_t>(std::count(alphaGiven.begin(), alphaGiven.end(), true));
    if (given != 0 && given != alphaGiven.size())
        return fail("every vertex needs an alpha line once one has");
    if (given != 0) {
        mesh.mpVertexAlpha = MakeStream(alphas, count, 1, K7VertexBuffer::eVertexAlpha);
        if (mesh.mpVertexAlpha == nullptr)
            return fail("the device refused the vertex alpha stream");
        mesh.mbVertexAlphaSupport = true;
        mesh.mbMeshHasVertexAlpha = true;
    }

    // The index buffer: the sets' triangles one after the other.
    std::vector<uint16_t> indices;
    // Inside this loop source is a SetSource and hides the text parameter of the same name.
    for (const SetSource &source : sets) {
        D3DMesh::TriangleSet set;
        // Where this set begins in the shared buffer: after a set of two triangles the next one
        // starts at 6.
        set.mStartIndex = static_cast<int32_t>(indices.size());
        set.mNumPrimitives = static_cast<int32_t>(source.indices.size() / 3);
        set.mNumTotalIndices = static_cast<int32_t>(source.indices.size());
        set.mDiffuseTextureIndex = source.texture;
        set.mAlphaMode = source.alpha;
        set.mBonePaletteIndex = source.palette;
        set.mBoneMatrixIndex = source.bone;
        // An index outside the texture list, -1 included, is still stored in the set, but no
        // texture is bound to it.
        if (source.texture >= 0 && source.texture < mesh.mDiffuseTextureNames.GetSize())
            set.mhDiffuseMap.SetByName(mesh.mDiffuseTextureNames[source.texture], GetMetaClassDescription<K7Texture>());
        uint16_t lo = 0xFFFF, hi = 0;
        // A set without triangles keeps the whole mesh's box; otherwise its first vertex replaces
        // it and the box grows from there.
        BoundingBox setBox = box;
        bool first = true;
        for (uint16_t i : source.indices) {
            lo = std::min(lo, i);
            hi = std::max(hi, i);
            const std::vector<float> &v = vertices[i];
            const Vector3 p(v[0], v[1], v[2]);
            if (first)
                setBox.mMin = setBox.mMax = p;
            first = false;
            setBox.mMin = Vector3(std::min(setBox.mMin.x, p.x), std::min(setBox.mMin.y, p.y), std::min(setBox.mMin.z, p.z));
            setBox.mMax = Vector3(std::max(setBox.mMax.x, p.x), std::max(setBox.mMax.y, p.y), std::max(setBox.mMax.z, p.z));
        }
        // Without triangles lo would still be 0xFFFF, so an empty set gets the range 0 to 0.
        set.mMinVertIndex = source.indices.empty() ? 0 : lo;
        set.mMaxVertIndex = source.indices.empty() ? 0 : hi;
        set.mBoundingBox = setBox;
        set.mBoundingSphere.mCenter = (setBox.mMin + setBox.mMax) * 0.5f;
        const Vector3 h = (setBox.mMax - setBox.mMin) * 0.5f;
        set.mBoundingSphere.mRadius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
        indices.insert(indices.end(), source.indices.begin(), source.indices.end());
        mesh.mTriangleSets.Add(set);
    }
    // A mesh without triangles gets no index buffer.
    if (!indices.empty()) {
        mesh.mpIndices = new K7IndexBuffer();
        if (!mesh.mpIndices->Create(static_cast<int32_t>(indices.size()), K7IndexBuffer::kFormat16, 0) ||
            !mesh.mpIndices->Lock())
            return fail("the device refused the index buffer");
        std::memcpy(mesh.mpIndices->mpLockedData, indices.data(), indices.size() * 2);
        mesh.mpIndices->Unlock();
    }
    return true;
}

bool WriteMesh(D3DMesh &mesh, const std::filesystem::path &file, bool scrambled) {
    MetaStream stream;
    bool ok = stream.Open(String(file.string().c_str()), MetaStream::eMetaStream_Write) &&
              PerformMetaSerialize(&mesh, &stream) == eMetaOpSucceed;
    stream.SetScrambled(scrambled);
    // Close comes first so that it runs even when opening or serialising failed; with the operands
    // swapped, a failure would skip it.
    return stream.Close() && ok;
}

} // namespace mesh_tool

// Seeds of the mesh_file target: "d3dmesh" files written by the engine's mesh writer on a
// recording device from mesh-tool sources (the demo's crate, a skinned mesh with palettes and an
// alpha stream, a mesh with rest vertices), and the crate with its streams compressed by the
// test encoder. The target's first byte holds the stripping bits (0 here): the rest is the file.
#include <sstream>
#include <string>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/RenderDevice.h"
#include "tests/Render/Device/MeshStreamEncoder.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"
#include "tools/mesh-tool/MeshSource.h"

namespace fuzz_seeds {

namespace {

// The serialize call runs inside WriteStream, so holding the mesh by reference is enough. The mesh
// can be written again afterwards, as the crate is in both storage forms.
std::string WriteMesh(D3DMesh &mesh, bool scrambled) {
    return WriteStream("seed.d3dmesh", scrambled, [&mesh](MetaStream &stream) { return PerformMetaSerialize(&mesh, &stream); });
}

void Build(const std::string &source, D3DMesh &mesh) {
    std::string error;
    if (!mesh_tool::BuildMesh(source, "seed.d3dmesh", mesh, error))
        Fail("a seed mesh source: " + error);
}

} // namespace

// The device must exist before the first Build and outlive every mesh. Each mesh therefore sits in
// its own block, and the device is shut down only after the last block has closed.
void MeshSeeds(const std::string &root) {
    if (!RenderDevice::CreateRecording({.mbResourcesOnly = false}))
        Fail("the recording device for the mesh seeds");

    const std::string crate = ReadSource(root + "/demo/meshes/crate.mesh.txt");
    if (crate.empty())
        Fail("demo/meshes/crate.mesh.txt");
    {
        D3DMesh mesh;
        Build(crate, mesh);
        Put("mesh_file", "crate-scrambled", std::string(1, '\0') + WriteMesh(mesh, true));
        Put("mesh_file", "crate-plain", std::string(1, '\0') + WriteMesh(mesh, false));
    }
    {
        D3DMesh mesh;
        // A square of four vertices split into two triangles that share the edge 1-2, one triangle
        // in each set.
        Build("texture skin.d3dtx\ntexture b.c.d3dtx\nvertex 0 0 0 0 0 1 0 0\nvertex 1 0 0 0 0 1 1 0\n"
              "vertex 0 1 0 0 0 1 0 1\nvertex 1 1 0 0 0 1 1 1\npalette root hip\npalette knee\nrigid\n"
              "set 0 AlphaTest 0 1\ntri 0 1 2\nset 1 Alpha 1 0\ntri 1 3 2\n",
              mesh);
        // The fields from here on are filled in by hand on the built mesh, and must be set before
        // WriteMesh to reach the file. The counts follow the source above: 4 skinned vertices for
        // its four vertex lines, and 2 in the animation to match the animated count.
        mesh.mAnimatedVertexCount = 2;
        mesh.CreateVertexAlphaBuffer();
        D3DMesh::SkinningEntry skinning;
        skinning.mNumVerts = 4;
        mesh.mSkinningData.Add(skinning);
        D3DMesh::VertexAnimation animation;
        animation.mName = Symbol("smile");
        animation.mNumVertices = 2;
        mesh.mVertexAnimations.Add(animation);
        Put("mesh_file", "skinned-plain", std::string(1, '\0') + WriteMesh(mesh, false));
    }
    {
        // The crate's streams compressed: 24 vertices, 36 indices.
        D3DMesh mesh;
        Build(crate, mesh);
        const std::string plain = WriteMesh(mesh, false);
        std::vector<std::array<float, 3>> points;
        std::vector<std::array<float, 2>> uvs, angles;
        std::istringstream lines(crate);
        std::string line;
        // The encoders take plain floats, so the vertices are read again from the source text.
        // Blank lines and other keywords are skipped.
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string keyword;
            float v[8];
            if (!(words >> keyword) || keyword != "vertex")
                continue;
            for (float &f : v)
                words >> f;
            // "vertex 1 0 0 0 0 1 1 0" gives position (1, 0, 0), normal (0, 0, 1) and texture
            // coordinates (1, 0). The normal is reduced to two angles, so it goes through the same
            // pair encoder as the coordinates.
            points.push_back({v[0], v[1], v[2]});
            angles.push_back(mesh_test::AnglesOf({v[3], v[4], v[5]}));
            uvs.push_back({v[6], v[7]});
        }
        const int32_t n = static_cast<int32_t>(points.size());
        // 36 * 2 is the crate's 36 indices at two bytes each, making the argument 85. It is fixed
        // here while n follows the text, so a crate with another index count needs a new number.
        const std::string packed = mesh_test::CompressTail(
            plain, 13 + 36 * 2,
            {{n, 12, 1, mesh_test::EncodePositions(points)},
             {n, 12, 2, mesh_test::EncodePairs(angles, mesh_test::PairKind::eNormals)},
             {n, 8, 3, mesh_test::EncodePairs(uvs, mesh_test::PairKind::eTexCoords)}});
        Put("mesh_file", "crate-compressed", std::string(1, '\0') + packed);
        // Same plain file and stream sizes, but the normals come from EncodeReferenceNormals
        // instead of the crate's own angles.
        Put("mesh_file", "crate-compressed-references",
            std::string(1, '\0') + mesh_test::CompressTail(plain, 13 + 36 * 2,
                                                           {{n, 12, 1, ""},
                                                            {n, 12, 2, mesh_test::EncodeReferenceNormals(n, 0, 0)},
                                                            {n, 8, 3, ""}}));
    }
    RenderDevice::Shutdown();
    RenderDevice::ResetProcessDefaults();
}

} // namespace fuzz_seeds

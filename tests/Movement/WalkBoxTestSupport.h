// Test support for walk boxes: the scene fixture (memory game folder, object cache, console
// recorder), walk boxes written with the engine's writer or put as bodies and loaded by name, the
// generator's test meshes (tools/generators/walkboxes.py cases), a reader of stored bodies written
// here from the stored layout's list (so bodies compare field by field), and small meshes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Movement/Path.h"
#include "Movement/WalkBoxes.h"
#include "tests/Scene/SceneTestSupport.h"

namespace walkbox_test {

// ---- The stored body, field by field ---------------------------------------------------------------

struct StoredEdge {
    int32_t v1, v2, dest, destEdge, dir;
    float radius;
};
struct StoredTri {
    uint32_t flags;
    int32_t normal, buddy;
    float radius;
    int32_t verts[3];
    StoredEdge edges[3];
    int32_t offsets[3];
    float scales[3];
};
struct StoredBody {
    std::string name;
    std::vector<StoredTri> tris;
    std::vector<std::pair<uint32_t, Vector3>> verts;
    std::vector<Vector3> normals;
    std::vector<std::vector<int32_t>> quads;
};

// Reads a body by the stored layout: every block's size word must match what it holds. False
// (with a failure) when it does not.
class BodyReader {
public:
    explicit BodyReader(const std::string &bytes) : mBytes(bytes) {}

    bool Read(StoredBody &out) {
        size_t end;
        Block(end);
        const int32_t nameLength = I32();
        if (nameLength < 0 || mAt + size_t(nameLength) > mBytes.size())
            return Fail("name");
        out.name = mBytes.substr(mAt, size_t(nameLength));
        mAt += size_t(nameLength);
        EndBlock(end);

        Block(end);
        const int32_t tris = I32();
        for (int32_t t = 0; t < tris && mOk; ++t) {
            StoredTri tri{};
            tri.flags = static_cast<uint32_t>(I32());
            tri.normal = I32();
            tri.buddy = I32();
            tri.radius = F32();
            size_t inner;
            Block(inner);
            for (int32_t &v : tri.verts)
                v = I32();
            EndBlock(inner);
            Block(inner);
            for (StoredEdge &e : tri.edges) {
                e.v1 = I32();
                e.v2 = I32();
                e.dest = I32();
                e.destEdge = I32();
                e.dir = I32();
                e.radius = F32();
            }
            EndBlock(inner);
            Block(inner);
            for (int32_t &o : tri.offsets)
                o = I32();
            EndBlock(inner);
            Block(inner);
            for (float &s : tri.scales)
                s = F32();
            EndBlock(inner);
            out.tris.push_back(tri);
        }
        EndBlock(end);

        Block(end);
        const int32_t verts = I32();
        for (int32_t v = 0; v < verts && mOk; ++v) {
            const uint32_t flags = static_cast<uint32_t>(I32());
            const float x = F32(), y = F32(), z = F32();
            out.verts.emplace_back(flags, Vector3(x, y, z));
        }
        EndBlock(end);

        Block(end);
        const int32_t normals = I32();
        for (int32_t n = 0; n < normals && mOk; ++n) {
            const float x = F32(), y = F32(), z = F32();
            out.normals.emplace_back(x, y, z);
        }
        EndBlock(end);

        Block(end);
        const int32_t quads = I32();
        for (int32_t q = 0; q < quads && mOk; ++q) {
            size_t inner;
            Block(inner);
            std::vector<int32_t> corners;
            for (int c = 0; c < 4; ++c)
                corners.push_back(I32());
            EndBlock(inner);
            out.quads.push_back(corners);
        }
        EndBlock(end);
        if (mAt != mBytes.size())
            return Fail("bytes after the body");
        return mOk;
    }

private:
    int32_t I32() {
        int32_t v = 0;
        if (mAt + 4 > mBytes.size()) {
            Fail("cut");
            return 0;
        }
        std::memcpy(&v, mBytes.data() + mAt, 4);
        mAt += 4;
        return v;
    }
    float F32() {
        const int32_t bits = I32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    void Block(size_t &end) {
        const size_t start = mAt;
        end = start + static_cast<size_t>(I32());
    }
    void EndBlock(size_t end) {
        if (mAt != end)
            Fail("block size");
    }
    bool Fail(const char *what) {
        if (mOk)
            ADD_FAILURE() << "body: " << what << " at byte " << mAt;
        mOk = false;
        return false;
    }
    const std::string &mBytes;
    size_t mAt = 0;
    bool mOk = true;
};

inline StoredBody ParseBody(const std::string &bytes) {
    StoredBody body;
    BodyReader(bytes).Read(body);
    return body;
}

// The bytes of a stored body (the reader's inverse): spoiled bodies are made by changing a parsed
// one and assembling it again.
inline std::string AssembleBody(const StoredBody &body) {
    std::string out;
    auto i32 = [](std::string &to, int32_t v) { to.append(reinterpret_cast<const char *>(&v), 4); };
    auto f32 = [](std::string &to, float f) { to.append(reinterpret_cast<const char *>(&f), 4); };
    auto block = [&](std::string &to, const std::string &data) {
        i32(to, int32_t(data.size() + 4));
        to += data;
    };
    std::string part;
    i32(part, int32_t(body.name.size()));
    part += body.name;
    block(out, part);
    part.clear();
    i32(part, int32_t(body.tris.size()));
    for (const StoredTri &t : body.tris) {
        i32(part, int32_t(t.flags));
        i32(part, t.normal);
        i32(part, t.buddy);
        f32(part, t.radius);
        std::string inner;
        for (int32_t v : t.verts)
            i32(inner, v);
        block(part, inner);
        inner.clear();
        for (const StoredEdge &e : t.edges) {
            i32(inner, e.v1);
            i32(inner, e.v2);
            i32(inner, e.dest);
            i32(inner, e.destEdge);
            i32(inner, e.dir);
            f32(inner, e.radius);
        }
        block(part, inner);
        inner.clear();
        for (int32_t o : t.offsets)
            i32(inner, o);
        block(part, inner);
        inner.clear();
        for (float sc : t.scales)
            f32(inner, sc);
        block(part, inner);
    }
    block(out, part);
    part.clear();
    i32(part, int32_t(body.verts.size()));
    for (const auto &v : body.verts) {
        i32(part, int32_t(v.first));
        f32(part, v.second.x);
        f32(part, v.second.y);
        f32(part, v.second.z);
    }
    block(out, part);
    part.clear();
    i32(part, int32_t(body.normals.size()));
    for (const Vector3 &n : body.normals) {
        f32(part, n.x);
        f32(part, n.y);
        f32(part, n.z);
    }
    block(out, part);
    part.clear();
    i32(part, int32_t(body.quads.size()));
    for (const std::vector<int32_t> &q : body.quads) {
        std::string inner;
        for (int32_t v : q)
            i32(inner, v);
        block(part, inner);
    }
    block(out, part);
    return out;
}

// Float distance in units in the last place (same sign assumed; different signs count large).
inline int64_t Ulps(float a, float b) {
    if (a == b)
        return 0;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if ((ia < 0) != (ib < 0))
        return 1 << 30;
    return std::llabs(int64_t(ia) - int64_t(ib));
}
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// Compares two bodies: layout, counts, integers and positions exactly; the corner scales and the
// vectors that only corner offsets use within `ulps`; every other float exactly.
inline void ExpectSameBody(const std::string &actualBytes, const std::string &expectedBytes, int ulps,
                           const std::string &what) {
    SCOPED_TRACE(what);
    const StoredBody a = ParseBody(actualBytes), e = ParseBody(expectedBytes);
    EXPECT_EQ(a.name, e.name);
    ASSERT_EQ(a.tris.size(), e.tris.size());
    ASSERT_EQ(a.verts.size(), e.verts.size());
    ASSERT_EQ(a.normals.size(), e.normals.size());
    ASSERT_EQ(a.quads.size(), e.quads.size());
    EXPECT_EQ(actualBytes.size(), expectedBytes.size());
    std::vector<bool> cornerOnly(e.normals.size(), true);
    for (const StoredTri &t : e.tris) {
        if (t.normal >= 0 && size_t(t.normal) < cornerOnly.size())
            cornerOnly[size_t(t.normal)] = false;
        for (const StoredEdge &edge : t.edges)
            if (edge.dir >= 0 && size_t(edge.dir) < cornerOnly.size())
                cornerOnly[size_t(edge.dir)] = false;
    }
    for (size_t i = 0; i < e.tris.size(); ++i) {
        SCOPED_TRACE("triangle " + std::to_string(i));
        const StoredTri &x = a.tris[i], &y = e.tris[i];
        EXPECT_EQ(x.flags, y.flags);
        EXPECT_EQ(x.normal, y.normal);
        EXPECT_EQ(x.buddy, y.buddy);
        EXPECT_TRUE(SameBits(x.radius, y.radius)) << x.radius << " vs " << y.radius;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(x.verts[k], y.verts[k]);
            EXPECT_EQ(x.edges[k].v1, y.edges[k].v1);
            EXPECT_EQ(x.edges[k].v2, y.edges[k].v2);
            EXPECT_EQ(x.edges[k].dest, y.edges[k].dest) << "edge " << k;
            EXPECT_EQ(x.edges[k].destEdge, y.edges[k].destEdge) << "edge " << k;
            EXPECT_EQ(x.edges[k].dir, y.edges[k].dir);
            EXPECT_TRUE(SameBits(x.edges[k].radius, y.edges[k].radius));
            EXPECT_EQ(x.offsets[k], y.offsets[k]) << "corner " << k;
            EXPECT_LE(Ulps(x.scales[k], y.scales[k]), ulps)
                << "corner " << k << ": " << x.scales[k] << " vs " << y.scales[k];
        }
    }
    for (size_t v = 0; v < e.verts.size(); ++v) {
        EXPECT_EQ(a.verts[v].first, e.verts[v].first) << "vertex " << v;
        EXPECT_TRUE(a.verts[v].second == e.verts[v].second) << "vertex " << v;
    }
    for (size_t n = 0; n < e.normals.size(); ++n) {
        const Vector3 &x = a.normals[n], &y = e.normals[n];
        const int allowed = cornerOnly[n] ? ulps : 0;
        EXPECT_LE(Ulps(x.x, y.x), allowed) << "vector " << n;
        EXPECT_LE(Ulps(x.y, y.y), allowed) << "vector " << n;
        EXPECT_LE(Ulps(x.z, y.z), allowed) << "vector " << n;
    }
    for (size_t q = 0; q < e.quads.size(); ++q)
        EXPECT_EQ(a.quads[q], e.quads[q]);
}

// ---- The generator's test meshes (in the executables that have them) ---------------------------------
#ifdef WALKBOX_CASES_DIR

struct GeneratedCase {
    std::string name;
    bool authored = false;
    std::vector<int> badTriangles; // the bad-triangle reports reading it writes, in order
    struct AddedTri {
        Vector3 p[3];
        bool noMerge = false;
    };
    std::vector<AddedTri> addTris;
};

inline std::string ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline float HexFloat(const std::string &hex) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(std::stoul(hex.substr(size_t(2 * i), 2), nullptr, 16));
    float f;
    std::memcpy(&f, b, 4);
    return f;
}

inline const std::vector<GeneratedCase> &GeneratedCases() {
    static const std::vector<GeneratedCase> cases = [] {
        std::vector<GeneratedCase> out;
        std::istringstream in(ReadFileBytes(std::string(WALKBOX_CASES_DIR) + "/cases.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "case") {
                GeneratedCase c;
                std::string form;
                int count = 0;
                words >> c.name >> form >> count;
                c.authored = form == "authored";
                int t;
                while (c.authored && words >> t)
                    c.badTriangles.push_back(t);
                out.push_back(c);
            } else if (word == "addtri" && !out.empty()) {
                GeneratedCase::AddedTri tri;
                for (int i = 0; i < 9; ++i) {
                    std::string hex;
                    words >> hex;
                    float *v = &tri.p[i / 3].x;
                    v[i % 3] = HexFloat(hex);
                }
                std::string rest;
                tri.noMerge = (words >> rest) && rest == "nomerge";
                out.back().addTris.push_back(tri);
            }
        }
        return out;
    }();
    return cases;
}

inline const GeneratedCase &Case(const std::string &name) {
    for (const GeneratedCase &c : GeneratedCases())
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no generated case " << name;
    return GeneratedCases().front();
}

inline std::string CaseBody(const std::string &name, const char *suffix = ".body") {
    return ReadFileBytes(std::string(WALKBOX_CASES_DIR) + "/" + name + suffix);
}
#endif

// ---- The fixture ---------------------------------------------------------------------------------------

// Writes walk boxes with the engine's writer into the memory folder "M:", in the plain form.
inline void WriteWalkBoxes(const std::string &name, WalkBoxes &wb) {
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    ASSERT_EQ(PerformMetaSerialize(&wb, &stream), eMetaOpSucceed);
    ASSERT_TRUE(stream.Close());
}

// The class table of a walk-box file our writer made in the memory folder: a body behind it reads
// as walk boxes.
inline std::vector<metastream_test::GeneratedClass> WriterClasses(metastream_test::MemoryFileSystem &fs) {
    // A quad among its members, so the table lists every type a body may hold.
    WalkBoxes sample;
    sample.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
    sample.AddVert(Vector3(1, 0, 1), true);
    WalkBoxes::Quad quad;
    for (int c = 0; c < 4; ++c)
        quad.mVerts[c] = c;
    sample.mQuads.Add(quad);
    std::vector<metastream_test::GeneratedClass> classes;
    WriteWalkBoxes("classes.wbox", sample);
    std::string body;
    EXPECT_TRUE(metastream_test::SplitPlainFile(fs.mDirectory.Get("classes.wbox"), classes, body));
    return classes;
}

class WalkBoxFixture : public scene_test::SceneFixture {
protected:
    void WriteWalkBoxes(const std::string &name, WalkBoxes &wb) { walkbox_test::WriteWalkBoxes(name, wb); }
    // The class table of a walk-box file our writer made: a body behind it reads as walk boxes.
    const std::vector<metastream_test::GeneratedClass> &Classes() {
        if (mClasses.empty())
            mClasses = WriterClasses(mFs);
        return mClasses;
    }
    // Puts a body behind the plain envelope of our writer's class table into the game folder.
    void PutBody(const std::string &name, const std::string &body) {
        mFs.mDirectory.Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], Classes(), body));
    }
    Handle<WalkBoxes> WalkBoxesHandle(const std::string &name) {
        return Handle<WalkBoxes>(mpCache->RetrieveObject(String(name.c_str()), GetMetaClassDescription<WalkBoxes>()));
    }
    WalkBoxes *LoadBody(const std::string &name, const std::string &body) {
        PutBody(name, body);
        return WalkBoxesHandle(name).GetObject();
    }
    // The body our writer stores for the walk boxes.
    std::string SavedBody(WalkBoxes &wb) { return metastream_test::PlainBody(mFs, wb); }

    std::vector<metastream_test::GeneratedClass> mClasses;
};

// ---- Meshes ----------------------------------------------------------------------------------------------

// The triangles of a grid of cells (i, j) in x and z at height y, each cell (a, c, b) and (d, b, c)
// with a at its low corner (normals up); `keep` says which cells are there.
template <class Keep>
inline void AddGrid(WalkBoxes &wb, int nx, int nz, float cell, float y, Keep keep) {
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            if (!keep(i, j))
                continue;
            const float x0 = float(i) * cell, x1 = float(i + 1) * cell, z0 = float(j) * cell, z1 = float(j + 1) * cell;
            const Vector3 a(x0, y, z0), b(x1, y, z0), c(x0, y, z1), d(x1, y, z1);
            wb.AddTri(a, c, b, false);
            wb.AddTri(d, b, c, false);
        }
}
inline void AddGrid(WalkBoxes &wb, int nx, int nz, float cell, float y) {
    AddGrid(wb, nx, nz, cell, y, [](int, int) { return true; });
}

} // namespace walkbox_test

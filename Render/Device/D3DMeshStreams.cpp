// A mesh's vertex stream blocks: the readers that take the mesh with them (rest samples of the
// first vertices, reference directions of compressed normals and tangents), the reference
// directions themselves and the rest-pose copies.
//
// Compressed blocks decode straight into the locked device buffer; the rest samples are then
// copied from the decoded vertices, so no block passes through an intermediate copy. Every
// vertex index the reference walks take from the file is checked before it is used.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "Core/Math/Quantize.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaStream.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7VertexBuffer.h"

namespace {

// Makes the buffer's device buffer for the members just read and locks it for writing.
bool InitAndLock(K7VertexBuffer &buffer) {
    // On success the buffer is left locked and the caller has to unlock it, as ReadCompressed
    // does.
    return buffer.Init(buffer.mNumVerts, buffer.mVertSize, buffer.mType, K7VertexBuffer::eStatic) &&
           buffer.Lock(false);
}

// The rest samples take the first mAnimatedVertexCount vertices of the buffer just filled.
bool CopyRest(K7VertexBuffer &buffer, D3DMesh &mesh, MetaStream &stream, bool normals) {
    // A mesh without animated vertices keeps no rest samples, which counts as success.
    if (mesh.mAnimatedVertexCount <= 0)
        return true;
    // The copy takes twelve bytes for each animated vertex. These two tests keep it inside the
    // locked block, whatever counts the file gave.
    if (mesh.mAnimatedVertexCount > buffer.mNumVerts || buffer.mVertSize < 12) {
        stream.SetFailed("a mesh keeps more rest vertices than its stream holds");
        return false;
    }
    // The reader that filled the buffer has finished with its own lock by now, so the vertices are
    // locked again just for this copy.
    if (!buffer.Lock(true))
        return false;
    const bool copied = normals ? mesh.CopyRestNormals(buffer.mpLockedData) : mesh.CopyRestPositions(buffer.mpLockedData);
    buffer.Unlock();
    return copied;
}

// Shared frame of the compressed readers: create and lock the buffer, let decode fill it, unlock.
// Decode receives the locked memory, the vertex count and the stride, and returns false if the
// data is bad.
template <class Decode> bool ReadCompressed(K7VertexBuffer &buffer, MetaStream &stream, Decode decode) {
    if (stream.IsWrite())
        return false; // writing never reaches here: the members were written raw
    if (!InitAndLock(buffer))
        return false;
    const bool decoded = decode(buffer.mpLockedData, static_cast<uint32_t>(buffer.mNumVerts),
                                static_cast<uint32_t>(buffer.mVertSize));
    // Unlocks before the result is looked at, so a failed decode does not leave the buffer locked.
    buffer.Unlock();
    // A failure the decoder has already reported on the stream is kept, as it says more than this
    // general message.
    if (!decoded && !stream.HasFailed())
        stream.SetFailed("a compressed vertex stream does not decode");
    return decoded;
}

float Length(const Vector3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Each float loaded by itself: a 12-byte copy into the vector goes through memory and is read
// back in pieces that straddle the stores, which stalls the walks that read every vertex.
Vector3 ReadVector3(const uint8_t *base, int32_t stride, uint32_t index) {
    // Both factors are widened first, so the byte offset is not computed in 32 bits.
    const uint8_t *at = base + static_cast<size_t>(index) * static_cast<size_t>(stride);
    float x, y, z;
    std::memcpy(&x, at, 4);
    std::memcpy(&y, at + 4, 4);
    std::memcpy(&z, at + 8, 4);
    return Vector3(x, y, z);
}

// The triangles of every set, in array order, as index triples; false when a range or an index
// reaches outside the buffers.
template <class Visit>
bool WalkTriangles(const DCArray<D3DMesh::TriangleSet> &sets, const uint16_t *indices, int32_t indexCount,
                   int32_t vertexCount, const char *&reason, Visit visit) {
    // Calls visit once per triangle and stops at the first bad range or index. Triangles before
    // that point have been visited already, so a caller must discard what it gathered when the
    // result is false.
    for (const D3DMesh::TriangleSet &set : sets) {
        // Computed in 64 bits because the counts come from the file: 1,000,000,000 primitives need
        // 3,000,000,000 indices, more than int32_t holds. A set starting at 6 with 2 primitives
        // ends at 12 and uses indices 6 to 11.
        const int64_t end = static_cast<int64_t>(set.mStartIndex) + 3 * static_cast<int64_t>(set.mNumPrimitives);
        if (set.mStartIndex < 0 || set.mNumPrimitives < 0 || end > indexCount) {
            reason = "a triangle set's indices run past the index buffer";
            return false;
        }
        for (int64_t k = set.mStartIndex; k < end; k += 3) {
            const uint32_t i0 = indices[k], i1 = indices[k + 1], i2 = indices[k + 2];
            // Checked before visit runs, so the visitors can index their vertex arrays without
            // tests of their own.
            if (i0 >= static_cast<uint32_t>(vertexCount) || i1 >= static_cast<uint32_t>(vertexCount) ||
                i2 >= static_cast<uint32_t>(vertexCount)) {
                reason = "a triangle set's index names no vertex";
                return false;
            }
            visit(i0, i1, i2);
        }
    }
    return true;
}

} // namespace

// --- The readers ------------------------------------------------------------------------------

bool K7VertexBuffer::SerializePositions(MetaStream &stream, D3DMesh &mesh) {
    // Only reading has a compressed path; writing goes through SerializeVertexData even for a
    // buffer marked compressed. The rest positions are copied after the decode has succeeded,
    // because they are taken from the decoded vertices.
    if (stream.IsRead() && IsCompressed()) {
        return ReadCompressed(*this, stream,
                              [&](void *to, uint32_t n, uint32_t stride) {
                                  return ReadCompressedPositions(stream, to, n, stride);
                              }) &&
               CopyRest(*this, mesh, stream, false);
    }
    return SerializeVertexData(stream) && (stream.IsWrite() || CopyRest(*this, mesh, stream, false));
}

bool K7VertexBuffer::SerializeDirections(MetaStream &stream, D3DMesh &mesh, const float *references,
                                         bool isNormalStream) {
    // Only the normal stream fills the rest normals; tangents never do.
    if (stream.IsRead() && IsCompressed()) {
        // References hold two floats per vertex, as the Compute methods below write them. A stream
        // of no more than one vertex is let through without them.
        if (references == nullptr && mNumVerts > 1) {
            stream.SetFailed("compressed directions come without reference directions");
            return false;
        }
        return ReadCompressed(*this, stream,
                              [&](void *to, uint32_t n, uint32_t stride) {
                                  return ReadCompressedNormals(stream, to, n, stride, references);
                              }) &&
               (!isNormalStream || CopyRest(*this, mesh, stream, true));
    }
    // On writing, the chain ends after the raw data; on reading, a normal stream goes on to the
    // rest copy and a tangent stream stops here.
    return SerializeVertexData(stream) && (stream.IsWrite() || !isNormalStream || CopyRest(*this, mesh, stream, true));
}

// The mesh goes unused, since texture coordinates have no rest copy.
bool K7VertexBuffer::SerializeTexCoords(MetaStream &stream, D3DMesh &) {
    if (stream.IsRead() && IsCompressed())
        return ReadCompressed(*this, stream, [&](void *to, uint32_t n, uint32_t stride) {
            return ReadCompressedTexCoords(stream, to, n, stride);
        });
    return SerializeVertexData(stream);
}

// Follows the same pattern as the texture coordinates, with the weight decoder in place of theirs.
bool K7VertexBuffer::SerializeBlendWeights(MetaStream &stream, D3DMesh &) {
    if (stream.IsRead() && IsCompressed())
        return ReadCompressed(*this, stream, [&](void *to, uint32_t n, uint32_t stride) {
            return ReadCompressedWeights(stream, to, n, stride);
        });
    return SerializeVertexData(stream);
}

// --- Reference directions ---------------------------------------------------------------------

bool D3DMesh::ComputeReferenceNormals(const uint8_t *positions, int32_t positionStride, int32_t vertexCount,
                                      const uint16_t *indices, int32_t indexCount, float *references,
                                      const char *&reason) const {
    // One zeroed block of sums and counts, each vertex's in one place.
    struct Sum {
        // Sum of the unit normals of the triangles that use the vertex.
        Vector3 mSum;
        // Number of triangle corners that named the vertex; zero marks a vertex no triangle uses.
        int32_t mCount;
    };
    // The trailing parentheses zero the array, which the sums and counts rely on. The nothrow form
    // turns a lack of memory into a null pointer and a reason instead of an exception, and max
    // keeps the length at one or more.
    const std::unique_ptr<Sum[]> sums(new (std::nothrow) Sum[static_cast<size_t>(std::max(vertexCount, 1))]());
    if (sums == nullptr) {
        reason = "no memory for reference directions";
        return false;
    }
    const bool walked = WalkTriangles(mTriangleSets, indices, indexCount, vertexCount, reason,
                                      [&](uint32_t i0, uint32_t i1, uint32_t i2) {
                                          const Vector3 p0 = ReadVector3(positions, positionStride, i0);
                                          const Vector3 p1 = ReadVector3(positions, positionStride, i1);
                                          const Vector3 p2 = ReadVector3(positions, positionStride, i2);
                                          // Both edges run towards p0, and the two reversals
                                          // cancel in the cross product. With p0 at the origin, p1
                                          // = (1,0,0) and p2 = (0,1,0) the normal is (0,0,1);
                                          // swapping two indices turns it round.
                                          const Vector3 e1 = p0 - p1, e2 = p0 - p2;
                                          Vector3 n = Vector3::Cross(e1, e2);
                                          const float length = Length(n);
                                          // Scaling to unit length gives large and small triangles
                                          // equal weight. A triangle with practically no area
                                          // skips the division, adds next to nothing to the sum,
                                          // but is still counted.
                                          if (length >= 1e-20f)
                                              n = n / length;
                                          for (uint32_t i : {i0, i1, i2}) {
                                              sums[i].mSum = sums[i].mSum + n;
                                              ++sums[i].mCount;
                                          }
                                      });
    // The references are written only after the whole walk has succeeded, so on failure they are
    // untouched and reason says why.
    if (!walked)
        return false;
    // Must run upwards, because an unused vertex copies the finished record before it: if 4 and 5
    // are unused, 4 takes the record of 3 and 5 takes it from 4.
    for (int32_t i = 0; i < vertexCount; ++i) {
        // Each vertex owns two floats, so references needs room for 2 * vertexCount of them.
        float *record = references + 2 * static_cast<size_t>(i);
        if (const Sum &sum = sums[static_cast<size_t>(i)]; sum.mCount > 0) {
            Vector3 a = sum.mSum / static_cast<float>(sum.mCount);
            // The mean of differing unit normals is shorter than one, so it is scaled again;
            // normals that cancel out leave a vector too short to divide by, and it is passed on
            // as it is.
            const float length = Length(a);
            if (length >= 1e-20f)
                a = a / length;
            NormalToSpherical(a, record[0], record[1]);
        } else if (i > 0) {
            // An unused vertex repeats the record before it.
            record[0] = record[-2];
            record[1] = record[-1];
        } else {
            // Vertex 0 has no record before it, so if unused it gets zeros.
            record[0] = record[1] = 0.0f;
        }
    }
    return true;
}

// Adds up a tangent per triangle from the positions and texture coordinates, then makes each
// vertex's sum perpendicular to its normal. Positions, normals and texture coordinates must each
// hold vertexCount vertices, since only the triangle indices are checked here.
bool D3DMesh::ComputeReferenceTangents(const uint8_t *positions, int32_t positionStride, const uint8_t *normals,
                                       int32_t normalStride, const uint8_t *texCoords, int32_t texCoordStride,
                                       int32_t vertexCount, const uint16_t *indices, int32_t indexCount,
                                       float *references, const char *&reason) const {
    const std::unique_ptr<Vector3[]> sums(new (std::nothrow) Vector3[static_cast<size_t>(std::max(vertexCount, 1))]());
    if (sums == nullptr) {
        reason = "no memory for reference directions";
        return false;
    }
    auto uv = [&](uint32_t i, float &a, float &b) {
        float pair[2];
        std::memcpy(pair, texCoords + static_cast<size_t>(i) * static_cast<size_t>(texCoordStride), 8);
        a = pair[0];
        b = pair[1];
    };
    const bool walked = WalkTriangles(
        mTriangleSets, indices, indexCount, vertexCount, reason, [&](uint32_t i0, uint32_t i1, uint32_t i2) {
            const Vector3 p0 = ReadVector3(positions, positionStride, i0);
            const Vector3 e1 = ReadVector3(positions, positionStride, i1) - p0;
            const Vector3 e2 = ReadVector3(positions, positionStride, i2) - p0;
            float a0, b0, a1, b1, a2, b2;
            uv(i0, a0, b0);
            uv(i1, a1, b1);
            uv(i2, a2, b2);
            const float da1 = a1 - a0, db1 = b1 - b0, da2 = a2 - a0, db2 = b2 - b0;
            // Determinant of the two texture coordinate edges. It is zero when they are parallel
            // or empty, and r then falls back to 1 so that the tangent stays finite.
            const float d = db2 * da1 - db1 * da2;
            const float r = d != 0.0f ? 1.0f / d : 1.0f;
            // The direction in which the first texture coordinate grows: edges (1,0) and (0,1)
            // give d = 1 and t = e1, while (2,0) and (0,1) give d = 2 and t = e1 / 2. Mirrored
            // coordinates make d negative.
            const Vector3 t = (e1 * db2 - e2 * db1) * r;
            for (uint32_t i : {i0, i1, i2})
                sums[i] = sums[i] + t;
        });
    if (!walked)
        return false;
    for (int32_t i = 0; i < vertexCount; ++i) {
        const Vector3 n = ReadVector3(normals, normalStride, static_cast<uint32_t>(i));
        const Vector3 &s = sums[static_cast<size_t>(i)];
        // Takes away the part of the sum that lies along the normal: s = (1,0,1) with n = (0,0,1)
        // leaves (1,0,0). This is exact only if n has unit length.
        Vector3 t = s - n * (s.x * n.x + s.y * n.y + s.z * n.z);
        const float length = Length(t);
        // A vertex no triangle uses still has a zero sum and skips the division; here it does not
        // repeat the record before it, as it would among the normals.
        if (length >= 1e-20f)
            t = t / length;
        float *record = references + 2 * static_cast<size_t>(i);
        NormalToSpherical(t, record[0], record[1]);
    }
    return true;
}

// --- Rest samples -----------------------------------------------------------------------------

namespace {

bool CopyRestSamples(K7VertexSampleRef &sample, int32_t count, const void *vertices) {
    // Comes before any write, so that the resize and the copy do not change sample data shared
    // with another holder.
    if (!sample.MakeUnique())
        return false;
    // Fetched after MakeUnique, since a pointer taken earlier could belong to the shared data.
    K7VertexSampleDataBase *data = sample.GetSampleData();
    // The items must exist before the loop asks for them; if resizing fails, nothing is copied.
    if (!data->Resize(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(data->GetItemMutable(i), static_cast<const uint8_t *>(vertices) + static_cast<size_t>(i) * 12, 12);
    return true;
}

} // namespace

// The caller must supply at least mAnimatedVertexCount * 12 readable bytes, which CopyRest has
// checked before it calls this or CopyRestNormals.
bool D3DMesh::CopyRestPositions(const void *vertices) {
    return CopyRestSamples(mRestPositions, mAnimatedVertexCount, vertices);
}

bool D3DMesh::CopyRestNormals(const void *vertices) { return CopyRestSamples(mRestNormals, mAnimatedVertexCount, vertices); }

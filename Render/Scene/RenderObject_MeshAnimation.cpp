// The mesh object's animation: texture parameters and vertex samples that playback controllers
// drive through mixers, the vertex-stream choice that shows the blended vertices, and the
// per-vertex alpha stream scripts paint.
//
// Texture values: a value's kind (the top byte of its flags) picks one of 13 mixer slots of the
// texture instance of the value's name. Each slot's mixer is made on the first value by the
// value type's own mixer operation and must mix the type the slot writes (float, the texture
// name as a String, visibility as a bool): anything else is refused, since the slot's record
// would be read as the wrong type.
//
// Vertex values: kind 'A' positions, 'B' normals, bound to the mesh's vertex animation of the
// value's name. Each draw blends them, instance by instance, over the mesh's rest samples. The
// rest samples are never written: the first blend copies them into an accumulator the object
// keeps from draw to draw, so a warm object allocates nothing on the heap; a single full-weight
// animation from vertex 0 that covers all of them is used as it is, without a copy. The blended
// samples go into the object's animated buffers, at most as many as a buffer holds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Allocator.h"
#include "Core/Console.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/StaticResources.h"
#include "Render/Device/K7RenderInst.h"
#include "Render/Scene/RenderObject_Mesh.h"

namespace {

constexpr float kLeastContribution = 1e-6f;
constexpr float kFullContribution = 0.999999f;

// A new mixer for values of `type` by its mixer operation; null when the type has none or the
// operation made none.
AnimationMixerBase *CreateMixerFor(MetaClassDescription *type) {
    if (type == nullptr)
        return nullptr;
    MetaOpCreateAnimMixerData request;
    if (PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, &request) != eMetaOpSucceed)
        return nullptr;
    return request.mpResult;
}

// The type a texture slot's mixer must mix.
MetaClassDescription *SlotValueType(int slot) {
    if (slot == RenderObject_Mesh::kTextureNameSlot)
        return GetMetaClassDescription<String>();
    if (slot == RenderObject_Mesh::kTextureVisibleSlot)
        return GetMetaClassDescription<bool>();
    return GetMetaClassDescription<float>();
}

// Adds the value with full contribution and no range; makes the slot's mixer from `type` first.
bool AddToSlot(OwnedAnimationMixer &slot, MetaClassDescription *type, PlaybackController *controller,
               const Ptr<AnimationValueInterfaceBase> &value) {
    if (!slot) {
        AnimationMixerBase *made = CreateMixerFor(type);
        if (made == nullptr)
            return false;
        slot.Reset(made);
    }
    if (slot->GetValueClassDescription() != type)
        return false;
    slot->AddValue(controller, value, 1.0f, AnimationValueAddRange());
    return true;
}

float *TextureField(RenderObject_Mesh::TextureInstance &t, int slot) {
    float *const fields[11] = {&t.mOffsetU,      &t.mOffsetV,      &t.mScaleU,    &t.mScaleV,
                               &t.mShearU,       &t.mShearV,       &t.mShearOriginU, &t.mShearOriginV,
                               &t.mRotate,       &t.mRotateOriginU, &t.mRotateOriginV};
    return fields[slot];
}

// One vertex-animation mixer blended into the accumulator. `kept` is the object's own buffer;
// `rest` the mesh's rest samples; `scratchMark` the large arena's position to go back to when the
// accumulator does not refer to scratch memory.
template <class Sample> struct VertexBlend {
    Sample &acc;
    Sample &kept;
    const K7VertexSampleRef &rest;
    int64_t &copies;
    bool accInScratch = false;

    // The accumulator becomes the object's own buffer (a copy of what it held).
    bool MakePrivate() {
        if (acc.HasSampleData() && acc.GetSampleData() == kept.GetSampleData())
            return true;
        if (!kept.MakeUnique() || !kept.GetSampleData()->CopySamplesFrom(acc.GetSampleData()))
            return false;
        ++copies;
        acc = kept;
        accInScratch = false;
        return true;
    }

    // Evaluates the mixer for the animation's vertices; answers whether it moved any.
    bool Apply(AnimationMixerBase *mixer, int32_t start, int32_t count) {
        if (mixer == nullptr || start < 0 || count < 0)
            return false;
        ComputedValue<Sample> out;
        out.mContribution = 0.0f;
        out.mBlendFactor = 1.0f;
        if (!out.mValue.InitEmpty(&gK7FastTempAllocator) || !out.mValue.GetSampleData()->Resize(count))
            return false;
        mixer->ComputeValue(&out, 0.0f, 1.0f);
        const float w = out.mContribution;
        if (!(w > kLeastContribution))
            return false;
        const K7VertexSampleDataBase *value = out.mValue.GetSampleData();
        const bool untouched = !acc.HasSampleData() ||
                               (acc.GetSampleData() == rest.GetSampleData() && value != nullptr &&
                                acc.GetSampleData()->GetNumVerts() <= value->GetNumVerts());
        if (start == 0 && w > kFullContribution && untouched && value != nullptr) {
            acc = out.mValue;
            accInScratch = value->GetAllocator() != &gK7HeapAllocator;
        } else {
            if (!MakePrivate())
                return false;
            if (value != nullptr) {
                if constexpr (Sample::kNormals)
                    acc.GetSampleData()->LerpNormals(*value, w, start);
                else
                    acc.GetSampleData()->LerpPositions(*value, w, start);
            }
        }
        if (const K7VertexSampleDataBase *add = out.mAdditiveValue.GetSampleData(); add != nullptr && add->GetNumVerts() > 0) {
            if (!MakePrivate())
                return true;
            if constexpr (Sample::kNormals)
                acc.GetSampleData()->AddNormals(*add, start);
            else
                acc.GetSampleData()->AddPositions(*add, start);
        }
        return true;
    }
};

// Copies the samples into the locked buffer, at most as many as it holds; false when nothing
// could be written.
bool WriteSamples(K7VertexBuffer *buffer, const K7VertexSampleDataBase *samples) {
    if (buffer == nullptr || samples == nullptr || samples->GetVertSize() != K7VertexSampleDataBase::kSampleSize ||
        buffer->mVertSize != K7VertexSampleDataBase::kSampleSize || !buffer->Lock(false) ||
        buffer->mpLockedData == nullptr)
        return false;
    const int32_t n = std::min(samples->GetNumVerts(), buffer->mNumVerts);
    if (n > 0)
        std::memcpy(buffer->mpLockedData, samples->GetItem(0), size_t(n) * K7VertexSampleDataBase::kSampleSize);
    buffer->Unlock();
    return true;
}

} // namespace

RenderObject_Mesh::TextureInstance *RenderObject_Mesh::FindTextureInstance(const Symbol &name) {
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i)
        if (mTextureInstances[i].mTextureNameSymbol == name)
            return &mTextureInstances[i];
    return nullptr;
}

bool RenderObject_Mesh::CheckAnimatedMesh(const char *caller) const {
    if (!mhD3DMesh.IsNull() && PropertySet::IsUsable(mhD3DMesh))
        return true;
    ConsoleOut(0) << caller << ": Attempting to animate mesh \"" << mhD3DMesh.GetObjectName()
                  << "\", but the mesh could not be loaded.\n";
    return false;
}

void RenderObject_Mesh::MatchVertexAnimationInstances(const D3DMesh &mesh) {
    const int32_t n = mesh.mVertexAnimations.GetSize();
    if (mVertexAnimationInstances.GetSize() == n)
        return;
    mVertexAnimationInstances.ClearElements();
    mVertexAnimationInstances.Resize(n);
}

bool RenderObject_Mesh::AddAnimatedTextureValue(PlaybackController *controller,
                                                const Ptr<AnimationValueInterfaceBase> &value) {
    if (!value || value->mName == Symbol())
        return false;
    if (!CheckAnimatedMesh("RenderObject_Mesh::AddAnimatedTextureValue"))
        return false;
    TextureInstance *instance = FindTextureInstance(value->mName);
    if (instance == nullptr)
        return false;
    const int kind = value->GetKind();
    const int *found = std::find(std::begin(kTextureValueKinds), std::end(kTextureValueKinds), kind);
    if (found == std::end(kTextureValueKinds))
        return false;
    const int slot = int(found - std::begin(kTextureValueKinds));
    MetaClassDescription *type = value->GetValueClassDescription();
    if (type != SlotValueType(slot))
        return false;
    return AddToSlot(instance->mValueSlots[slot], type, controller, value);
}

bool RenderObject_Mesh::AddAnimatedVertexValue(PlaybackController *controller,
                                               const Ptr<AnimationValueInterfaceBase> &value) {
    if (!value)
        return false;
    if (!CheckAnimatedMesh("RenderObject_Mesh::AddAnimatedVertexValue"))
        return false;
    D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return false;
    MatchVertexAnimationInstances(*mesh);
    int32_t index = -1;
    for (int32_t i = 0; i < mesh->mVertexAnimations.GetSize() && index < 0; ++i)
        if (mesh->mVertexAnimations[i].mName == value->mName)
            index = i;
    if (index < 0)
        return false;
    VertexAnimationInstance &instance = mVertexAnimationInstances[index];
    const int kind = value->GetKind();
    // The value must compute the samples the mixer mixes, or the mixer would read it as such.
    MetaClassDescription *type = kind == kPositionKind ? GetMetaClassDescription<K7PositionSample>()
                                 : kind == kNormalKind ? GetMetaClassDescription<K7NormalSample>()
                                                       : nullptr;
    if (type == nullptr || value->GetValueClassDescription() != type)
        return false;
    return AddToSlot(kind == kPositionKind ? instance.mpPositionMixer : instance.mpNormalMixer, type, controller,
                     value);
}

void RenderObject_Mesh::RemoveAnimatedValues(PlaybackController *controller) {
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i)
        for (OwnedAnimationMixer &slot : mTextureInstances[i].mValueSlots)
            if (slot)
                slot->RemoveValues(controller);
    for (int32_t i = 0; i < mVertexAnimationInstances.GetSize(); ++i) {
        VertexAnimationInstance &instance = mVertexAnimationInstances[i];
        if (instance.mpPositionMixer)
            instance.mpPositionMixer->RemoveValues(controller);
        if (instance.mpNormalMixer)
            instance.mpNormalMixer->RemoveValues(controller);
    }
}

void RenderObject_Mesh::ApplyAnimatedTextureValues() {
    for (int32_t i = 0; i < mTextureInstances.GetSize(); ++i) {
        TextureInstance &t = mTextureInstances[i];
        for (int slot = 0; slot < kTextureNameSlot; ++slot) {
            AnimationMixerBase *mixer = t.mValueSlots[slot].Get();
            if (mixer == nullptr)
                continue;
            ComputedValue<float> out;
            out.mValue = 0.0f;
            out.mAdditiveValue = 0.0f;
            out.mContribution = 0.0f;
            out.mBlendFactor = 1.0f;
            mixer->ComputeValue(&out, 0.0f, 1.0f);
            float &field = *TextureField(t, slot);
            field = field + (out.mValue - field) * out.mContribution;
            field = field + out.mAdditiveValue;
        }
        if (AnimationMixerBase *mixer = t.mValueSlots[kTextureNameSlot].Get()) {
            ComputedValue<String> out;
            out.mContribution = 0.0f;
            out.mBlendFactor = 1.0f;
            mixer->ComputeValue(&out, 0.0f, 1.0f);
            const String &current = t.mhTexture.GetObjectName();
            const String &mixed = out.mContribution >= 0.5f ? out.mValue : current;
            if (!mixed.empty() && !mixed.EqualsNoCase(current)) {
                Handle<K7Texture> texture(mixed);
                if (PropertySet::IsUsable(texture))
                    t.mhTexture = texture;
            }
        }
        if (AnimationMixerBase *mixer = t.mValueSlots[kTextureVisibleSlot].Get()) {
            ComputedValue<bool> out;
            out.mValue = false;
            out.mContribution = 0.0f;
            out.mBlendFactor = 1.0f;
            mixer->ComputeValue(&out, 0.0f, 1.0f);
            if (out.mContribution >= 0.5f)
                t.mbHidden = !out.mValue;
        }
    }
}

void RenderObject_Mesh::CreateAnimatedVertexBuffers() {
    D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr || mesh->mAnimatedVertexCount <= 0)
        return;
    const int32_t count = mesh->mAnimatedVertexCount;
    if (!mpAnimatedPositions) {
        mpAnimatedPositions = std::make_unique<K7VertexBuffer>();
        mpAnimatedPositions->Init(count, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eDynamic);
        mpAnimatedPositions->SetVertexElement(0, 0, 3, 1);
    }
    if (!mpAnimatedNormals) {
        mpAnimatedNormals = std::make_unique<K7VertexBuffer>();
        mpAnimatedNormals->Init(count, 12, K7VertexBuffer::eDirections, K7VertexBuffer::eDynamic);
        mpAnimatedNormals->SetVertexElement(2, 0, 3, 1);
    }
}

void RenderObject_Mesh::ApplyVertexAnimation() {
    mbPositionsAnimated = false;
    mbNormalsAnimated = false;
    D3DMesh *mesh = mhD3DMesh.IsNull() ? nullptr : mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return;
    MatchVertexAnimationInstances(*mesh);
    if (mVertexAnimationInstances.GetSize() == 0)
        return;
    ThreadScratch &scratch = ThreadScratch::Current();
    const int32_t largeAtEntry = scratch.GetUsed(), smallAtEntry = scratch.GetSmallUsed();
    {
        K7PositionSample positions(mesh->GetRestPositions());
        K7NormalSample normals(mesh->GetRestNormals());
        VertexBlend<K7PositionSample> positionBlend{positions, mPositionAccumulator, mesh->GetRestPositions(),
                                                    mAccumulatorCopies};
        VertexBlend<K7NormalSample> normalBlend{normals, mNormalAccumulator, mesh->GetRestNormals(),
                                                mAccumulatorCopies};
        for (int32_t i = 0; i < mVertexAnimationInstances.GetSize(); ++i) {
            const D3DMesh::VertexAnimation &animation = mesh->mVertexAnimations[i];
            VertexAnimationInstance &instance = mVertexAnimationInstances[i];
            const int32_t large = scratch.GetUsed(), small = scratch.GetSmallUsed();
            if (positionBlend.Apply(instance.mpPositionMixer.Get(), animation.mStartIndex, animation.mNumVertices))
                mbPositionsAnimated = true;
            if (normalBlend.Apply(instance.mpNormalMixer.Get(), animation.mStartIndex, animation.mNumVertices))
                mbNormalsAnimated = true;
            // A value buffer an accumulator took over must stay where it is until the end.
            if (!positionBlend.accInScratch && !normalBlend.accInScratch) {
                scratch.SetUsed(large);
                scratch.SetSmallUsed(small);
            }
        }
        // The flags say the buffers hold this draw's vertices: no buffer written, no flag.
        if (mbPositionsAnimated)
            mbPositionsAnimated = WriteSamples(mpAnimatedPositions.get(), positions.GetSampleData());
        if (mbNormalsAnimated)
            mbNormalsAnimated = WriteSamples(mpAnimatedNormals.get(), normals.GetSampleData());
    }
    scratch.SetUsed(largeAtEntry);
    scratch.SetSmallUsed(smallAtEntry);
}

int32_t RenderObject_Mesh::GatherVertexStreams(K7VertexBuffer *(&streams)[kMaxVertexStreams], D3DMesh &mesh,
                                               const D3DMesh::TriangleSet &set) const {
    int32_t count = 0;
    auto add = [&](K7VertexBuffer *buffer) {
        if (buffer != nullptr)
            streams[count++] = buffer;
    };
    add(set.mbVertexAnimation && mbPositionsAnimated && mpAnimatedPositions ? mpAnimatedPositions.get() : mesh.mpPositions);
    add(set.mbVertexAnimation && mbNormalsAnimated && mpAnimatedNormals ? mpAnimatedNormals.get() : mesh.mpNormals);
    K7VertexBuffer *alpha = mpAlphaBuffer.get();
    if (alpha == nullptr) {
        const bool constantOverStream = (mesh.mFlags.mFlags & 0x80000u) != 0 && mbConstantAlpha;
        alpha = mesh.mpVertexAlpha != nullptr && !constantOverStream ? mesh.mpVertexAlpha : GetConstantOneStream();
        // A stream the mesh made for itself at run time (to paint or average it) has no element
        // yet: without one it would feed no stream, and the lit effects would read whatever
        // alpha stream the device had bound last. Its one float a vertex is the alpha element.
        if (alpha != nullptr && alpha == mesh.mpVertexAlpha && alpha->mElements[5].mComponentType == 0)
            alpha->SetVertexElement(5, 0, 1, 1);
    }
    add(alpha);
    for (K7VertexBuffer *buffer : {mesh.mpTexCoords0, mesh.mpTexCoords1, mesh.mpTexCoords2, mesh.mpTexCoords3,
                                   mesh.mpTangents, mesh.mpSmoothNormals})
        add(buffer);
    if (mesh.mbDeformable && (mesh.mFlags.mFlags & 0x20000u) == 0) {
        add(mesh.mpBlendWeights);
        add(mesh.mpBlendIndices);
    }
    return count;
}

void RenderObject_Mesh::BindVertexStreams(K7RenderInst &inst, D3DMesh &mesh, const D3DMesh::TriangleSet &set) const {
    K7VertexBuffer *streams[kMaxVertexStreams];
    const int32_t count = GatherVertexStreams(streams, mesh, set);
    for (int32_t i = 0; i < count; ++i)
        inst.AddVertexStream(streams[i]);
    inst.SetIndexBuffer(mesh.GetIndexBuffer());
    inst.SetVertexRange(set.mMinVertIndex, set.mMaxVertIndex);
    ForEachDrawRange(set, [&inst](int32_t type, int32_t start, int32_t primitives) {
        inst.AddDrawRange(type, start, primitives);
    });
}

// ---- The alpha stream ---------------------------------------------------------------------------

void RenderObject_Mesh::CreateAlphaBuffer() {
    if (mhD3DMesh.IsNull() || !PropertySet::IsUsable(mhD3DMesh))
        return;
    D3DMesh *mesh = mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return;
    mpAlphaBuffer.reset();
    auto buffer = std::make_unique<K7VertexBuffer>();
    const int32_t count = mesh->GetNumVerts();
    buffer->Init(count, 4, K7VertexBuffer::eVertexAlpha, K7VertexBuffer::eStatic);
    buffer->SetVertexElement(5, 0, 1, 1);
    // Start from what the mesh shows now: its own alpha stream, opaque without one.
    if (count > 0 && buffer->Lock(false) && buffer->mpLockedData != nullptr) {
        K7VertexBuffer *source = mesh->mpVertexAlpha;
        const bool read = source != nullptr && source->Lock(true) && source->mpLockedData != nullptr;
        const int32_t known = read ? std::min(count, source->mNumVerts) : 0;
        auto *to = static_cast<uint8_t *>(buffer->mpLockedData);
        for (int32_t i = 0; i < count; ++i) {
            float alpha = 1.0f;
            if (i < known)
                std::memcpy(&alpha, static_cast<const uint8_t *>(source->mpLockedData) + size_t(i) * size_t(source->mVertSize),
                            4);
            std::memcpy(to + size_t(i) * 4, &alpha, 4);
        }
        if (source != nullptr)
            source->Unlock();
        buffer->Unlock();
    }
    mpAlphaBuffer = std::move(buffer);
}

float RenderObject_Mesh::GetAverageAlpha() {
    D3DMesh *mesh = mhD3DMesh.IsNull() ? nullptr : mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return 0.0f;
    if (!mpAlphaBuffer)
        return mesh->GetNumVerts() > 0 ? mesh->GetAverageVertexAlpha() : 0.0f;
    const int32_t n = std::min(mesh->GetNumVerts(), mpAlphaBuffer->mNumVerts);
    if (n <= 0 || !mpAlphaBuffer->Lock(true) || mpAlphaBuffer->mpLockedData == nullptr)
        return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        float alpha;
        std::memcpy(&alpha, static_cast<const uint8_t *>(mpAlphaBuffer->mpLockedData) + size_t(i) * 4, 4);
        sum += alpha;
    }
    mpAlphaBuffer->Unlock();
    return sum / float(n);
}

void RenderObject_Mesh::AdjustAlphaBuffer(const Vector3 &centre, float radius, float amount) {
    D3DMesh *mesh = mhD3DMesh.IsNull() ? nullptr : mhD3DMesh.GetObject();
    if (mesh == nullptr)
        return;
    if (!mpAlphaBuffer) {
        mesh->PaintVertexAlpha(centre, radius, amount);
        return;
    }
    K7VertexBuffer *positions = mesh->mpPositions;
    if (positions == nullptr || !(radius > 0.0f))
        return;
    const bool havePositions = positions->Lock(true) && positions->mpLockedData != nullptr;
    const bool haveAlpha = mpAlphaBuffer->Lock(false) && mpAlphaBuffer->mpLockedData != nullptr;
    if (havePositions && haveAlpha) {
        const int32_t n = std::min(positions->mNumVerts, mpAlphaBuffer->mNumVerts);
        for (int32_t i = 0; i < n; ++i) {
            Vector3 p;
            std::memcpy(&p, static_cast<const uint8_t *>(positions->mpLockedData) + size_t(i) * size_t(positions->mVertSize),
                        12);
            const Vector3 d = p - centre;
            const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (radius > distance) {
                const float t = 1.0f - distance / radius;
                uint8_t *at = static_cast<uint8_t *>(mpAlphaBuffer->mpLockedData) + size_t(i) * 4;
                float alpha;
                std::memcpy(&alpha, at, 4);
                alpha = std::clamp(alpha + t * t * amount, 0.0f, 1.0f);
                std::memcpy(at, &alpha, 4);
            }
        }
    }
    positions->Unlock();
    mpAlphaBuffer->Unlock();
}

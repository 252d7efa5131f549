// The rules of the vertex-sample mixers, AnimationMixer<K7VertexBufferSample<S, A>> (positions or
// normals): whole buffers combined by priority and weight on the common level walk.
// - Each value is computed into a fresh temporary buffer sized to out's sample count (out gets an
//   empty heap buffer first when it has none).
// - A level is the weight-normalised sum of its buffers, built in temporary memory; a buffer that
//   carries above 0.999999 of its level's weight and comes first is passed on as a second
//   reference instead of a copy.
// - The fold copies the lowest level into out's own heap buffer once and blends each higher level
//   into it in place by its weight over the largest level weight; the normal mixer normalises
//   the result once at the end. Additive buffers are dropped: the additive result is no buffer.
// Temporary buffers come from the scratch arenas (small, then large), whose positions the mixer
// puts back on return, so out's buffer never lives in memory given back: a temporary buffer of
// the caller's that would have to change size is replaced by a heap buffer first.
#pragma once

#include <cstdint>

#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Mixers/K7VertexBufferSample.h"

template <class S, class A> struct MixerRules<K7VertexBufferSample<S, A>> : MixerRulesBase<K7VertexBufferSample<S, A>> {
    using Sample = K7VertexBufferSample<S, A>;
    using Record = ComputedValue<Sample>;
    static constexpr bool kSamples = true;

    static int32_t CountOf(const Sample &value) {
        return value.HasSampleData() ? value.GetSampleData()->GetNumVerts() : 0;
    }

    static void Prepare(Record &slot, Record &out) {
        out.mValue.EnsureSampleData();
        if (slot.mValue.InitEmpty(&gK7FastTempAllocator))
            slot.mValue.GetSampleData()->Resize(CountOf(out.mValue));
    }

    static void Close(Record &level, Record *c, int32_t k, float sum) {
        const float inv = MixerMath::Reciprocal(sum);
        Sample accumulator;
        for (int32_t i = 0; i < k; ++i) {
            const float share = c[i].mContribution * inv;
            if (share > 0.999999f && !accumulator.HasSampleData()) {
                accumulator = c[i].mValue;
                continue;
            }
            if (!c[i].mValue.EnsureSampleData() || !accumulator.MakeUniqueTemp())
                continue;
            if constexpr (Sample::kNormals)
                accumulator.GetSampleData()->AddScaledNormals(*c[i].mValue.GetSampleData(), share);
            else
                accumulator.GetSampleData()->AddScaledPositions(*c[i].mValue.GetSampleData(), share);
        }
        level.mValue.Swap(accumulator);
        level.mContribution = MixerRulesBase<Sample>::LargestWeight(c, k);
        for (int32_t i = 0; i < k; ++i)
            c[i].mValue.Clear();
    }

    static void Fold(Record &out, const Record *levels, int32_t count, float largest) {
        const float invG = MixerMath::Reciprocal(largest);
        const Sample &lowest = levels[count - 1].mValue;
        const int32_t n = CountOf(lowest);
        int32_t most = n;
        for (int32_t j = 0; j < count - 1; ++j)
            most = std::max(most, CountOf(levels[j].mValue));
        // A buffer of scratch memory that would be reallocated would end up in memory this call
        // gives back: out's samples move to the heap first.
        if (K7VertexSampleDataBase *own = out.mValue.GetSampleData())
            if (own->GetAllocator() != &gK7HeapAllocator && (own->GetNumVerts() != n || most > n))
                out.mValue.InitEmpty(&gK7HeapAllocator);
        if (!out.mValue.CopySamplesFrom(lowest))
            return;
        for (int32_t j = count - 2; j >= 0; --j) {
            if (!levels[j].mValue.HasSampleData() || !out.mValue.MakeUnique())
                continue;
            out.mValue.LerpToward(levels[j].mValue, levels[j].mContribution * invG);
        }
        if constexpr (Sample::kNormals)
            out.mValue.GetSampleData()->NormalizeAll();
    }
};

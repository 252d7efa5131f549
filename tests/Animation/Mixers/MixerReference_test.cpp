// The blendable mixers against a reference written here from the mixing rules, with glm for
// the rotations (glm::slerp behind the rules' sign flip and linear fallback, glm products and
// rotations): 200 random mixers per type of 1 to 5 priority levels of 1 to 4 records each (and 200
// of a single record), with
// additive, blending, paused, ignored, silent and nested records. float, Vector3 and Color answers
// (value, additive value, contribution, blend factor) must equal bit for bit; rotations within
// 1e-6, and a transform's additive translation (turned by glm's rotation) within 1e-5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "tests/Animation/Mixers/MixerTestSupport.h"

using namespace mixer_test;

namespace {

// ---- The reference ------------------------------------------------------------------------------

constexpr float kCount = 0.00001f, kFull = 0.99999f, kFloor = 0.000001f;

// Interpolates along the shorter arc. A quaternion and its negative are the same rotation, so a
// negative dot product flips b first. With a at w = 1 and b at w = -1, d becomes 1, the linear
// branch runs and the result is w = 1 for t = 0.5.
glm::quat RefSlerp(const glm::quat &a, glm::quat b, float t) {
    float d = glm::dot(a, b);
    if (d < 0.0f) {
        b = -b;
        d = -d;
    }
    // Nearly equal rotations have an angle close to zero, and slerp divides by its sine. The
    // linear form avoids that and leaves the result without normalising it.
    if (1.0f - d <= 0.000001f)
        return glm::quat(a.w * (1.0f - t) + b.w * t, a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t,
                         a.z * (1.0f - t) + b.z * t);
    return glm::slerp(a, b, t);
}

// Scales to unit length and turns a zero quaternion into the identity. Transforms need this: a
// mixer with only additive records folds a level whose rotation sum is all zero, and the division
// would otherwise give NaN.
glm::quat RefNormalize(const glm::quat &q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len < 1e-20f)
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return glm::quat(q.w / len, q.x / len, q.y / len, q.z / len);
}

// Scales the added rotation by interpolating from the identity, then multiplies it on the right,
// so it turns within a's own frame. At j = 0.5 a turn of 90 degrees adds 45; from 0.99999 up it is
// used whole.
glm::quat RefAddRotation(const glm::quat &a, const glm::quat &s0, float j) {
    const glm::quat s = j < 0.99999f ? RefSlerp(glm::quat(1.0f, 0.0f, 0.0f, 0.0f), s0, j) : s0;
    return a * s;
}

// Defaults to the identity, which is also the start of a transform's additive value. The blended
// value starts from a zero rotation instead, see ValueStart.
struct RefTransform {
    glm::quat r{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 t{0.0f};
};

// Per type: the glm form G, the start of a scratch record, the level value, the fold step and
// the additive step, as the rules' tables give them.
template <class T> struct Ref;

// Shared by float, Vector3 and Color, whose answers are compared bit for bit. The order of the
// operations is therefore part of the rule: a rearranged but algebraically equal form may round
// differently and fail.
template <class G> struct RefLinear {
    static G Zero() { return G(0.0f); }
    static G ValueStart() { return G(0.0f); }
    // A weighted mean: inv is the reciprocal of the weights' sum. Weights 0.5 and 0.25 sum to
    // 0.75, so the values enter with factors of about 2/3 and 1/3.
    static G Level(const std::vector<std::pair<G, float>> &c, float inv, float) {
        G sum(0.0f);
        for (const auto &[v, w] : c)
            sum = sum + v * (w * inv);
        return sum;
    }
    // Moves r towards v: t = 0 keeps r, and t = 1 arrives at v up to rounding.
    static G Toward(const G &r, const G &v, float t) { return r + (v - r) * t; }
};

template <> struct Ref<float> : RefLinear<float> {
    using G = float;
    static constexpr bool kAdditive = true;
    static G AdditiveStart() { return 0.0f; }
    static G Add(const G &a, const G &v, float j) { return a + v * j; }
    static float Engine(const G &g) { return g; }
};
template <> struct Ref<Vector3> : RefLinear<glm::vec3> {
    using G = glm::vec3;
    static constexpr bool kAdditive = true;
    static G AdditiveStart() { return G(0.0f); }
    static G Add(const G &a, const G &v, float j) { return a + v * j; }
    static Vector3 Engine(const G &g) { return Vector3(g.x, g.y, g.z); }
};
template <> struct Ref<Color> : RefLinear<glm::vec4> {
    using G = glm::vec4;
    // Colours have no additive mixing. RefMix skips the additive step, so the additive value stays
    // at its start, which has an alpha of 1.
    static constexpr bool kAdditive = false;
    static G AdditiveStart() { return G(0.0f, 0.0f, 0.0f, 1.0f); }
    static G Add(const G &a, const G &, float) { return a; }
    static Color Engine(const G &g) { return Color(g.x, g.y, g.z, g.w); }
};
template <> struct Ref<Quaternion> {
    using G = glm::quat;
    static constexpr bool kAdditive = true;
    // All zero and not the identity. A rotation mixer that is empty or wholly additive leaves its
    // value like this, and Compare expects the same of the engine.
    static G ValueStart() { return G(0.0f, 0.0f, 0.0f, 0.0f); }
    static G AdditiveStart() { return G(1.0f, 0.0f, 0.0f, 0.0f); }
    static G Level(const std::vector<std::pair<G, float>> &c, float inv, float) {
        G sum(0.0f, 0.0f, 0.0f, 0.0f);
        for (const auto &[v, w] : c) {
            G term = v * (w * inv);
            // Flips a term that points away from the running sum, so that two signs of one
            // rotation do not cancel. The first term meets a zero sum and is never flipped, so it
            // sets the sign for the rest.
            if (glm::dot(sum, term) < 0.0f)
                term = -term;
            sum = G(sum.w + term.w, sum.x + term.x, sum.y + term.y, sum.z + term.z);
        }
        return sum;
    }
    static G Add(const G &a, const G &v, float j) { return RefAddRotation(a, v, j); }
    // glm's constructor takes w first while the engine's Quaternion takes it last, so the
    // components are passed by name.
    static Quaternion Engine(const G &g) { return Quaternion(g.x, g.y, g.z, g.w); }
};
template <> struct Ref<Transform> {
    using G = RefTransform;
    static constexpr bool kAdditive = true;
    static G ValueStart() { return G{glm::quat(0.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f)}; }
    static G AdditiveStart() { return G{}; }
    static G Add(const G &a, const G &v, float j) {
        G out;
        // Uses the rotation gathered before this record, so the translation must come before out.r
        // or at least read a.r. With a.r at 90 degrees about z and j = 1, a step of (1, 0, 0)
        // moves along y.
        out.t = a.t + a.r * (v.t * j);
        out.r = RefAddRotation(a.r, v.r, j);
        return out;
    }
    static Transform Engine(const G &g) {
        Transform t;
        t.mRot = Quaternion(g.r.x, g.r.y, g.r.z, g.r.w);
        t.mTrans = Vector3(g.t.x, g.t.y, g.t.z);
        return t;
    }
};

// What a mixer or a single value answers. c is the contribution, cr the separate one for a
// transform's rotation, and blend the share let through to what lies below, where 1 lets
// everything through.
template <class T> struct RefOut {
    typename Ref<T>::G value = Ref<T>::ValueStart();
    typename Ref<T>::G additive = Ref<T>::AdditiveStart();
    float c = 0.0f, cr = 0.0f, blend = 1.0f;
};

// One record of a random mixer: its controller's numbers, the value's flags, and either a plain
// value or the records of a mixer below.
template <class T> struct Spec {
    int32_t priority = 0;
    // live times contribution is the record's weight. mix does not change that weight: it lowers
    // the blend factor, and below 1 it makes the record a blending one.
    float live = 1.0f, contribution = 1.0f, mix = 1.0f;
    bool additive = false, ignored = false, paused = false;
    typename Ref<T>::G value{};
    bool nested = false;
    // Read only for a nested record, whose own value and additive flag then play no part in the
    // mix.
    bool childSkipsPaused = false;
    std::vector<Spec> children;
};

// The limit is inclusive, while the walk in RefMix asks for more than kCount. A weight of exactly
// 0.00001 is therefore in the active list, yet adds nothing to a float's value.
template <class T> bool RefCounts(const Spec<T> &s) { return s.live * s.contribution >= kCount; }

// Declared ahead because a nested record blends if its mixer does, and a mixer blends if one of
// its records does.
template <class T> bool RefMixerBlends(const std::vector<Spec<T>> &records);

template <class T> bool RefBlends(const Spec<T> &s) {
    const bool additive = s.nested ? RefMixerBlends(s.children) : s.additive;
    return additive || s.mix < 1.0f;
}
// Records too light to count have no say, and an empty mixer does not blend.
template <class T> bool RefMixerBlends(const std::vector<Spec<T>> &records) {
    for (const Spec<T> &s : records)
        if (RefCounts(s) && RefBlends(s))
            return true;
    return false;
}

template <class T> void RefMix(const std::vector<Spec<T>> &records, bool skipPaused, RefOut<T> &out);

// What the value of a record writes into a fresh scratch record.
template <class T> RefOut<T> RefCall(const Spec<T> &s) {
    // A nested mixer fills the whole scratch record, blend factor included. An additive value
    // leaves both contributions at 0, so it has no weight in the blended value, while a plain
    // value sets them to 1.
    RefOut<T> o;
    if (s.nested) {
        RefMix(s.children, s.childSkipsPaused, o);
    } else if (s.additive) {
        o.additive = s.value;
    } else {
        o.value = s.value;
        o.c = o.cr = 1.0f;
    }
    return o;
}

template <class T> void RefClose(std::vector<std::pair<RefOut<T>, float>> &levels,
                                 const std::vector<std::pair<RefOut<T>, std::pair<float, float>>> &got, float s,
                                 float sr) {
    using R = Ref<T>;
    // Averages one priority level's records. The level's contribution is the largest single weight
    // and not the sum: weights 0.5 and 0.25 give a mean over 0.75 but a contribution of 0.5.
    RefOut<T> level;
    float largest = 0.0f, largestR = 0.0f;
    if constexpr (std::is_same_v<T, Transform>) {
        std::vector<std::pair<glm::quat, float>> rot;
        glm::vec3 trans(0.0f);
        // Translation and rotation have separate sums, as a nested transform can contribute
        // differently to each. The floor keeps the reciprocals finite when a level holds only
        // additive records and both sums are 0.
        const float invT = 1.0f / std::max(s, kFloor), invR = 1.0f / std::max(sr, kFloor);
        for (const auto &[o, w] : got) {
            rot.emplace_back(o.value.r, w.second);
            trans = trans + o.value.t * (w.first * invT);
            largest = std::max(largest, w.first);
            largestR = std::max(largestR, w.second);
        }
        level.value.r = Ref<Quaternion>::Level(rot, invR, 0.0f);
        level.value.t = trans;
    } else {
        std::vector<std::pair<typename R::G, float>> c;
        for (const auto &[o, w] : got) {
            c.emplace_back(o.value, w.first);
            largest = std::max(largest, w.first);
        }
        level.value = R::Level(c, 1.0f / std::max(s, kFloor), 0.0f);
    }
    level.c = largest;
    level.cr = largestR;
    levels.emplace_back(level, 0.0f);
}

// Walks the active records from the highest priority down, closes a level whenever the priority
// changes, then folds the levels from the lowest up. Additive values and blend factors are
// gathered on the way, only while the walk is at or above the lowest blending priority.
template <class T> void RefMix(const std::vector<Spec<T>> &records, bool skipPaused, RefOut<T> &out) {
    using R = Ref<T>;
    constexpr bool kTransform = std::is_same_v<T, Transform>;
    // The active list: counting records, higher priority first, among equals the later added first.
    std::vector<int> active;
    for (int i = 0; i < int(records.size()); ++i)
        if (RefCounts(records[i]))
            active.push_back(i);
    // The order among equals matters even though a level is a mean, because float sums and the
    // rotation sign flips depend on the order of their terms.
    std::stable_sort(active.begin(), active.end(), [&](int a, int b) {
        if (records[a].priority != records[b].priority)
            return records[a].priority > records[b].priority;
        return a > b;
    });
    // Only the contributions are set to 0. The values keep their starts and the blend factor stays
    // 1, so an empty nested mixer covers nothing below it.
    if (active.empty()) {
        out.c = out.cr = 0.0f;
        return;
    }
    int32_t q = 9999999;
    // Ignored and paused records lower q as well, since RefBlends looks at neither flag. With no
    // blending record q keeps its high start and blending is off from the outset.
    for (int i : active)
        if (RefBlends(records[i]))
            q = std::min(q, records[i].priority);

    std::vector<std::pair<RefOut<T>, float>> levels;
    std::vector<std::pair<RefOut<T>, std::pair<float, float>>> got;
    // rest is the product of the finished levels' blend factors, f the smallest factor within the
    // current level, and g and gr the largest contributions so far.
    float g = 0.0f, gr = 0.0f, s = 0.0f, sr = 0.0f, rest = 1.0f, f = 1.0f;
    typename R::G add = R::AdditiveStart();
    int32_t p = records[active[0]].priority;
    bool blending = p >= q, stop = false;
    // Closes the current level and answers whether the walk may end: the contribution is full, and
    // either no more blending is due or almost nothing gets through. A transform needs both its
    // contributions full, counted over all the levels so far.
    auto close = [&] {
        RefClose<T>(levels, got, s, sr);
        const RefOut<T> &l = levels.back().first;
        g = std::max(g, l.c);
        gr = std::max(gr, l.cr);
        if constexpr (kTransform)
            return g > kFull && gr > kFull && (!blending || rest < kCount);
        else
            return l.c > kFull && (!blending || rest < kCount);
    };
    for (int i : active) {
        const Spec<T> &rec = records[i];
        if (rec.priority != p) {
            // Must come before close, which tests rest. A full level with mix 0 brings rest to 0
            // and ends the walk; with mix 0.5 rest is 0.5 and the levels below are still visited
            // for their additive values.
            if (blending) {
                rest = rest * f;
                f = 1.0f;
            }
            if (!got.empty() && close()) {
                stop = true;
                break;
            }
            got.clear();
            s = sr = 0.0f;
            p = rec.priority;
            // Below q no counting record blends. f was just reset to 1 and is no longer touched,
            // so the final factor is the product over the blending levels.
            if (blending && p < q)
                blending = false;
        }
        const float weight = rec.live * rec.contribution;
        // Records are passed over only here, after the priority change was handled, so one can
        // still end the level above it. Written as a negation, the test rejects a NaN weight too.
        if (!(weight > 0.0f && std::isfinite(weight)) || rec.ignored || (skipPaused && rec.paused))
            continue;
        const RefOut<T> o = RefCall(rec);
        if (blending) {
            // The smallest factor in a level wins. A nested mixer answering 0.5 under a mix of 0.5
            // brings f to 0.25.
            f = std::min(f, o.blend * rec.mix);
            // Uses rest and not f, so an additive record is dimmed by the levels above it but not
            // by others of its own priority.
            const float j = weight * rest;
            if (R::kAdditive && j > kCount)
                add = R::Add(add, o.additive, j);
        }
        if constexpr (kTransform) {
            const float wt = weight * o.c, wr = weight * o.cr;
            // A transform's record is kept even at zero weight, unlike the other types below. A
            // wholly additive transform mixer thus still has a level to fold and ends with an
            // identity rotation.
            got.emplace_back(o, std::make_pair(wt, wr));
            s += wt;
            sr += wr;
        } else {
            const float w = weight * o.c;
            if (w > kCount) {
                got.emplace_back(o, std::make_pair(w, 0.0f));
                s += w;
            }
        }
    }
    // No priority change follows the last level, so it is closed here. After an early stop it is
    // already closed, and a second call would enter it twice.
    if (!stop && !got.empty())
        close();
    if (!levels.empty() && (kTransform || g > 0.0f)) {
        if constexpr (kTransform) {
            // Starts at the lowest level and lets each higher one pull the result towards itself
            // by its share of the largest contribution, separately for translation and rotation.
            glm::vec3 t = levels.back().first.value.t;
            glm::quat r = levels.back().first.value.r;
            const float invT = 1.0f / std::max(g, kFloor), invR = 1.0f / std::max(gr, kFloor);
            for (int j = int(levels.size()) - 2; j >= 0; --j) {
                const RefOut<T> &l = levels[j].first;
                t = t + (l.value.t - t) * (l.c * invT);
                r = RefSlerp(r, l.value.r, l.cr * invR);
            }
            out.value.t = t;
            out.value.r = RefNormalize(r);
        } else if constexpr (std::is_same_v<T, Quaternion>) {
            glm::quat r = levels.back().first.value;
            const float inv = 1.0f / std::max(g, kFloor);
            for (int j = int(levels.size()) - 2; j >= 0; --j)
                r = RefSlerp(r, levels[j].first.value, levels[j].first.c * inv);
            out.value = RefNormalize(r);
        } else {
            typename R::G r = levels.back().first.value;
            const float inv = 1.0f / std::max(g, kFloor);
            // With values 10 at 0.5 over 0 at 1.0, g is 1 and the result is 5. If the lower level
            // had only 0.25, g would be 0.5 and the upper value would replace it wholly.
            for (int j = int(levels.size()) - 2; j >= 0; --j)
                r = R::Toward(r, levels[j].first.value, levels[j].first.c * inv);
            out.value = r;
        }
    }
    out.c = g;
    out.cr = gr;
    // The last level's f was never multiplied into rest, so it is applied here. Two levels with a
    // mix of 0.5 each leave rest and f at 0.5 and answer 0.25.
    out.blend = f * rest;
    out.additive = add;
}

// ---- Random mixers ------------------------------------------------------------------------------

template <class T> typename Ref<T>::G RandomValue(std::mt19937 &rng) {
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    // Random components scaled to a unit rotation. C++ leaves the order of the constructor's
    // arguments open, so one seed may give other values on another compiler; the comparison holds
    // regardless, as both sides read the same record.
    auto unit = [&] {
        glm::quat q(u(rng), u(rng), u(rng), u(rng));
        return glm::normalize(q);
    };
    if constexpr (std::is_same_v<T, float>)
        return u(rng);
    else if constexpr (std::is_same_v<T, Vector3>)
        return glm::vec3(u(rng), u(rng), u(rng));
    else if constexpr (std::is_same_v<T, Color>)
        return glm::vec4(u(rng), u(rng), u(rng), u(rng));
    else if constexpr (std::is_same_v<T, Quaternion>)
        return unit();
    else
        return RefTransform{unit(), glm::vec3(u(rng), u(rng), u(rng))};
}

template <class T> Spec<T> RandomSpec(std::mt19937 &rng, int32_t priority, bool mayNest) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Spec<T> s;
    s.priority = priority;
    // Full weight is listed twice to be picked more often. The small entries probe the limit:
    // 0.000001 falls below kCount, while 0.00001 lies on it when the contribution is 1.
    const float lives[] = {1.0f, 1.0f, 0.5f, 0.25f, u(rng), 0.0f, 0.000001f, 0.00001f};
    s.live = lives[rng() % 8];
    const float contributions[] = {1.0f, 1.0f, 1.0f, 0.2f + 0.8f * u(rng), 0.5f};
    s.contribution = contributions[rng() % 5];
    // Four entries in seven leave the levels below untouched, and 0 lets nothing of them through.
    const float mixes[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, u(rng)};
    s.mix = mixes[rng() % 7];
    s.additive = rng() % 5 == 0;
    s.ignored = rng() % 20 == 0;
    s.paused = rng() % 8 == 0;
    s.value = RandomValue<T>(rng);
    // Children are made with mayNest false, so mixers nest one level deep at most. Their three
    // priorities are drawn with repeats, so children can share a level.
    if (mayNest && rng() % 6 == 0) {
        s.nested = true;
        s.childSkipsPaused = rng() % 2 == 0;
        const int n = 1 + int(rng() % 3);
        const int32_t priorities[] = {0, 3, 7};
        for (int i = 0; i < n; ++i)
            s.children.push_back(RandomSpec<T>(rng, priorities[rng() % 3], false));
    }
    return s;
}

// Builds each random set of records twice, as a RefMix answer and as an engine mixer, and compares
// the two. The tests differ only in the seed and the size of the sets.
template <class T> class MixerReference : public MixerFixture {
protected:
    // Builds the engine mixer of the records (children first, so that their flags are settled
    // when their parent takes them in).
    AnimationMixer<T> *Build(const std::vector<Spec<T>> &records, bool skipPaused) {
        AnimationMixer<T> *m = NewMixer<T>();
        if (skipPaused)
            m->mFlags |= AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
        for (const Spec<T> &s : records) {
            AnimationValueInterfaceBase *value;
            if (s.nested)
                value = Build(s.children, s.childSkipsPaused);
            else
                value = this->Plain(Ref<T>::Engine(s.value), s.additive);
            // The flag is set on the value before AddValue, so the mixer takes the record in with
            // its flags settled.
            if (s.ignored)
                value->mFlags |= AnimationValueInterfaceBase::kFlagIgnored;
            Ptr<PlaybackController> c = Ctl(s.live, s.priority, s.mix);
            // Build gives the controller no parent, so its own pause is the one that a mixer
            // skipping paused roots looks at.
            if (s.paused)
                c->SetFlags(PlaybackController::ePaused);
            m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(value), s.contribution, AnimationValueAddRange());
        }
        return m;
    }

    // Mixers of 1 to `maxLevels` priority levels of 1 to `maxRecords` records each.
    void RunRandomMixers(uint32_t seed, uint32_t maxLevels = 5, uint32_t maxRecords = 4, int least = 20) {
        // A fixed seed makes a failing mixer come back under the same number in the next run of
        // the same build.
        std::mt19937 rng(seed);
        int weighted = 0, partial = 0;
        for (int trial = 0; trial < 200; ++trial) {
            SCOPED_TRACE(testing::Message() << "mixer " << trial);
            const int32_t pool[] = {-4, 0, 5, 10, 20, 100};
            std::vector<int32_t> priorities(std::begin(pool), std::end(pool));
            std::shuffle(priorities.begin(), priorities.end(), rng);
            // The pool's priorities are distinct, so each one kept is a level of its own.
            // maxLevels must not exceed the pool's six entries, or resize would append zeros and
            // repeat a priority.
            priorities.resize(1 + rng() % maxLevels);
            std::vector<Spec<T>> records;
            for (int32_t p : priorities) {
                const int n = 1 + int(rng() % maxRecords);
                for (int i = 0; i < n; ++i)
                    records.push_back(RandomSpec<T>(rng, p, true));
            }
            std::shuffle(records.begin(), records.end(), rng); // added in any order
            const bool skipPaused = rng() % 3 == 0;

            RefOut<T> expected;
            RefMix(records, skipPaused, expected);
            // Each comparison adds 0 or 1, so these count the mixers with a partial contribution
            // and those with a blend factor below 1.
            weighted += expected.c > 0.0f && expected.c < 1.0f;
            partial += expected.blend < 1.0f;
            AnimationMixer<T> *m = Build(records, skipPaused);
            ComputedValue<T> got;
            m->ComputeValue(&got, 0.0f, 1.0f);
            Compare(got, expected);
            // A second read after a refresh of everything answers the same.
            m->MarkDirty();
            ComputedValue<T> again;
            m->ComputeValue(&again, 0.0f, 1.0f);
            Compare(again, expected);
            mMixers.clear();
            mValues.clear();
        }
        // The random mixers reach the walk's branches: partial weights and blend factors below 1.
        EXPECT_GT(weighted, least);
        // Guards the generator: if its numbers drifted to full weights and mixes only, the
        // comparisons would pass without testing the harder branches.
        EXPECT_GT(partial, least);
    }

    // Compares component by component, so a result of the opposite sign fails even though it is
    // the same rotation. The sign flips in the reference must therefore match the engine's.
    static void ExpectNear(const Quaternion &got, const glm::quat &want, float tolerance) {
        EXPECT_NEAR(got.x, want.x, tolerance);
        EXPECT_NEAR(got.y, want.y, tolerance);
        EXPECT_NEAR(got.z, want.z, tolerance);
        EXPECT_NEAR(got.w, want.w, tolerance);
    }

    static void Compare(const ComputedValue<T> &got, const RefOut<T> &want) {
        EXPECT_EQ(got.mContribution, want.c);
        EXPECT_EQ(got.mBlendFactor, want.blend);
        if constexpr (std::is_same_v<T, Transform>) {
            EXPECT_EQ(got.mRotationContribution, want.cr);
            // The blended translation needs only sums and products, so it is compared exactly,
            // unlike the rotations and the additive translation that a rotation has turned.
            EXPECT_EQ(got.mValue.mTrans, Vector3(want.value.t.x, want.value.t.y, want.value.t.z));
            ExpectNear(got.mValue.mRot, want.value.r, 1e-6f);
            ExpectNear(got.mAdditiveValue.mRot, want.additive.r, 1e-6f);
            // The tolerance grows with the expected size: 1e-5 up to a magnitude of 1, then in
            // proportion, so a component of 50 may be off by 0.0005.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR((&got.mAdditiveValue.mTrans.x)[i], want.additive.t[i],
                            1e-5f * std::max(1.0f, std::fabs(want.additive.t[i])));
        } else if constexpr (std::is_same_v<T, Quaternion>) {
            ExpectNear(got.mValue, want.value, 1e-6f);
            ExpectNear(got.mAdditiveValue, want.additive, 1e-6f);
        } else {
            EXPECT_EQ(got.mValue, Ref<T>::Engine(want.value));
            EXPECT_EQ(got.mAdditiveValue, Ref<T>::Engine(want.additive));
        }
    }
};

using BlendableTypes = ::testing::Types<float, Vector3, Color, Quaternion, Transform>;
// Runs every typed test below once per listed type. A new type needs a Ref specialisation and a
// branch in RandomValue.
TYPED_TEST_SUITE(MixerReference, BlendableTypes);

TYPED_TEST(MixerReference, TwoHundredRandomMixersAnswerAsTheReference) { this->RunRandomMixers(20261212u); }

// One record alone (a property or joint one animation drives) takes the mixer's short walk: its
// answers are the reference's as well, bit for bit where the many-record walk's are.
TYPED_TEST(MixerReference, TwoHundredSingleRecordMixersAnswerAsTheReference) {
    // One level of one record per mixer, though that record may still be nested. A lone record
    // gives a partial weight or blend factor less often, hence the lower count of 5.
    this->RunRandomMixers(20261213u, 1, 1, 5);
}

} // namespace

// Render objects and their instances: the render list ordered by layer, the base Render's two
// instances, the instance record, the 24 passes with their sorting (by depth, by keys, kept as
// added) and the grouped drawing of an effect's passes, checked against a logging effect and on
// the call recorder with a packed two-pass effect.
#include "tests/Render/Device/EffectTestSupport.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Scene/Scene.h"

using namespace effect_test;

namespace {

// A render object keeping the base Render; it logs the passes it is asked to draw itself for.
class PlainObject : public RenderObjectInterface {
public:
    explicit PlainObject(Scene *scene, std::vector<std::string> *log = nullptr, const char *name = "")
        : RenderObjectInterface(scene), mpLog(log), mpName(name) {}
    void DrawWithoutEffect(int32_t pass) override {
        if (mpLog != nullptr)
            mpLog->push_back(std::string("self ") + mpName + " " + std::to_string(pass));
    }
    std::vector<std::string> *mpLog;
    const char *mpName;
};

// An object that is placed at a layer before it joins a scene, as a module made with its layer.
PlainObject *JoinAt(Scene &scene, int32_t layer, const char *name) {
    auto *object = new PlainObject(nullptr, nullptr, name);
    object->mRenderLayer = layer;
    object->mpScene = &scene;
    scene.AddRenderObject(object);
    return object;
}

std::vector<std::string> ListNames(Scene &scene) {
    std::vector<std::string> names;
    for (RenderObjectInterface *o = scene.mRenderObjects.GetHead(); o != nullptr;
         o = LinkedList<RenderObjectInterface, 0>::Next(o))
        names.emplace_back(static_cast<PlainObject *>(o)->mpName);
    return names;
}

// An effect that logs the calls of the drawing loop; instances are named by their depth.
class LoggingEffect : public K7Effect {
public:
    LoggingEffect(std::vector<std::string> &log, const char *name, int32_t passes)
        : K7Effect(0), mLog(log), mpName(name), mPasses(passes) {}
    int32_t GetPassCount(int32_t) override { return mPasses; }
    int32_t BeginTechnique(int32_t) override {
        mLog.push_back(std::string("begin ") + mpName);
        return mPasses;
    }
    void EndTechnique() override { mLog.push_back(std::string("end ") + mpName); }
    void BeginPass(int32_t pass) override { mLog.push_back(std::string("pass ") + std::to_string(pass)); }
    void EndPass() override { mLog.push_back("endpass"); }
    bool IsTechniqueSupported(int32_t) override { return true; }
    void CollectParameters(K7EffectParameterMask &) override {}
    void Draw(const K7RenderInst &inst) override {
        mLog.push_back(std::string("draw ") + std::to_string(static_cast<int>(inst.mDepth)));
    }
    std::vector<std::string> &mLog;
    const char *mpName;
    int32_t mPasses;
};

// A parameter block with a given state hash.
class HashBlock : public K7EffectParameterInterface {
public:
    explicit HashBlock(uint32_t hash) { mStateHash = hash; }
    uint32_t ComputeStateHash() override { return mStateHash; }
    void ApplyParameters(K7Effect *, const K7EffectParameterMask &, const K7EffectParameterInterface *) override {}
};

// A block whose hash a test changes between frames.
class SettableBlock : public HashBlock {
public:
    SettableBlock() : HashBlock(0) {}
    void Set(uint32_t hash) { mStateHash = hash; }
};

// The fields of an instance in the order they count (layer, effect address, the three key words,
// the hashes of blocks 0 to 4; no object, effect or block as 0), compared as a tuple.
using IndependentKey = std::tuple<int32_t, uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t>;

class RenderInstances : public ::testing::Test {
protected:
    void TearDown() override { RenderFrameHeap::Reset(); }

    // An instance of the frame heap, named by its depth.
    K7RenderInst *Inst(int name, K7Effect *effect = nullptr, RenderObjectInterface *object = nullptr) {
        K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
        inst->mDepth = static_cast<float>(name);
        inst->mpEffect = effect;
        inst->mpRenderObject = object;
        return inst;
    }
    // The depths of a sorted pass, up to (not with) the sentinel.
    std::vector<float> SortedDepths(const K7RenderInstManager &manager, int32_t pass) {
        std::vector<float> depths;
        K7RenderInst *const *array = manager.GetSortedPass(pass);
        if (array == nullptr)
            return depths;
        for (int32_t i = 0; i < manager.GetPassCount(pass); ++i)
            depths.push_back(array[i]->mDepth);
        return depths;
    }
};

// ---- Render objects ---------------------------------------------------------------------------

TEST_F(RenderInstances, TheRenderListFollowsLayersAndEqualLayersKeepTheirArrival) {
    Scene scene;
    PlainObject *a = JoinAt(scene, 2, "a2");
    PlainObject *b = JoinAt(scene, 0, "b0");
    PlainObject *c = JoinAt(scene, 1, "c1");
    PlainObject *d = JoinAt(scene, 0, "d0");
    EXPECT_EQ(ListNames(scene), (std::vector<std::string>{"b0", "d0", "c1", "a2"}));
    // The same layer again leaves the place alone, even for an object not at the end of its layer.
    b->SetRenderLayer(0);
    EXPECT_EQ(ListNames(scene), (std::vector<std::string>{"b0", "d0", "c1", "a2"}));
    // A new layer goes behind the objects that have it already.
    b->SetRenderLayer(1);
    EXPECT_EQ(ListNames(scene), (std::vector<std::string>{"d0", "c1", "b0", "a2"}));
    a->SetRenderLayer(-1);
    EXPECT_EQ(ListNames(scene), (std::vector<std::string>{"a2", "d0", "c1", "b0"}));
    EXPECT_EQ(a->GetRenderLayer(), -1);
    // A new object made on the scene starts at layer 0, behind the layer-0 objects.
    PlainObject fresh(&scene, nullptr, "fresh");
    EXPECT_EQ(ListNames(scene), (std::vector<std::string>{"a2", "d0", "fresh", "c1", "b0"}));
    for (PlainObject *o : {a, b, c, d})
        delete o;
    EXPECT_EQ(ListNames(scene), std::vector<std::string>{"fresh"});
}

TEST_F(RenderInstances, AnObjectWithoutSceneJoinsNoListAndLeavesNone) {
    Scene scene;
    PlainObject listed(&scene, nullptr, "listed");
    {
        PlainObject alone(nullptr);
        EXPECT_EQ(alone.GetScene(), nullptr);
        EXPECT_EQ(alone.GetAgent(), nullptr);
        EXPECT_EQ(alone.GetRenderLayer(), 0);
        using Link0 = ListNode<RenderObjectInterface, 0>;
        using Link1 = ListNode<RenderObjectInterface, 1>;
        using Link2 = ListNode<RenderObjectInterface, 2>;
        EXPECT_EQ(alone.Link0::mpNext, nullptr);
        EXPECT_EQ(alone.Link0::mpPrev, nullptr);
        EXPECT_EQ(alone.Link1::mpNext, nullptr);
        EXPECT_EQ(alone.Link2::mpPrev, nullptr);
        alone.SetRenderLayer(3);
        EXPECT_EQ(alone.GetRenderLayer(), 3);
    }
    EXPECT_EQ(scene.mRenderObjects.GetCount(), 1);
    EXPECT_EQ(ListNames(scene), std::vector<std::string>{"listed"});
}

TEST_F(RenderInstances, TheBaseRenderPutsOneInstanceInPassThreeAndOneInPassTenWhateverTheMask) {
    PlainObject object(nullptr);
    K7RenderInstManager manager;
    const int32_t objectsBefore = RenderFrameHeap::Get().GetObjectCount();
    const RenderObjectContext context{&manager, 0x1u, nullptr, nullptr, false};
    object.Render(context);
    EXPECT_EQ(RenderFrameHeap::Get().GetObjectCount(), objectsBefore + 2) << "both from the frame heap";
    EXPECT_EQ(manager.CountInsts(0xFFFFFF), 2);
    for (int32_t pass : {3, 10}) {
        K7RenderInst *inst = manager.GetPassHead(pass);
        ASSERT_NE(inst, nullptr) << pass;
        EXPECT_EQ(manager.GetPassCount(pass), 1);
        EXPECT_EQ(inst->mpRenderObject, &object);
        EXPECT_EQ(inst->mpEffect, nullptr);
        EXPECT_EQ(inst->mpNext, nullptr);
    }
    EXPECT_NE(manager.GetPassHead(3), manager.GetPassHead(10)) << "one record per pass";
    // The base answers of the other operations.
    EXPECT_FALSE(object.DrawSelection());
    EXPECT_FALSE(object.UsesCulling());
    EXPECT_EQ(object.GetBoundingBox(), nullptr);
    EXPECT_EQ(object.GetObjectScale(), 1.0f);
    Vector3 scale(0, 0, 0);
    object.GetAxisScale(scale);
    EXPECT_EQ(scale, Vector3(1, 1, 1));
    EXPECT_EQ(object.GetMeshObject(), nullptr);
    // No manager: nothing is made.
    object.Render(RenderObjectContext{});
    EXPECT_EQ(RenderFrameHeap::Get().GetObjectCount(), objectsBefore + 2);
}

// ---- The instance record and the passes -------------------------------------------------------

TEST_F(RenderInstances, ANewInstanceIsEmptyWithTheDefaultKeyAndTheWholeVertexRange) {
    K7RenderInst inst;
    EXPECT_EQ(inst.mpRenderObject, nullptr);
    EXPECT_EQ(inst.mpEffect, nullptr);
    for (K7EffectParameterInterface *block : inst.mpParameters)
        EXPECT_EQ(block, nullptr);
    EXPECT_EQ(inst.mRenderState, K7RenderStateBlock::GetDefault());
    EXPECT_EQ(inst.mDepth, 0.0f);
    EXPECT_EQ(inst.mMinIndex, 0);
    EXPECT_EQ(inst.mMaxIndex, 0xFFFF);
    EXPECT_EQ(inst.mpRanges, nullptr);
    EXPECT_EQ(inst.mpVertexBuffers, nullptr);
    EXPECT_EQ(inst.mpIndexBuffer, nullptr);
    EXPECT_EQ(inst.mpNext, nullptr);
    EXPECT_EQ(inst.GetFeatureMask(), 0u);
    // Ranges and streams added go in front.
    inst.AddDrawRange(4, 10, 2);
    inst.AddDrawRange(5, 20, 3);
    ASSERT_NE(inst.mpRanges, nullptr);
    EXPECT_EQ(inst.mpRanges->mStart, 20);
    EXPECT_EQ(inst.mpRanges->mCount, 3);
    EXPECT_EQ(inst.mpRanges->mPrimitiveType, 5);
    ASSERT_NE(inst.mpRanges->mpNext, nullptr);
    EXPECT_EQ(inst.mpRanges->mpNext->mStart, 10);
    EXPECT_EQ(inst.mpRanges->mpNext->mpNext, nullptr);
    auto *first = reinterpret_cast<K7VertexBuffer *>(uintptr_t(0x100));
    auto *second = reinterpret_cast<K7VertexBuffer *>(uintptr_t(0x200));
    inst.AddVertexStream(first);
    inst.AddVertexStream(second);
    EXPECT_EQ(inst.mpVertexBuffers->mpBuffer, second);
    EXPECT_EQ(inst.mpVertexBuffers->mpNext->mpBuffer, first);
    inst.SetVertexRange(3, 9);
    EXPECT_EQ(inst.mMinIndex, 3);
    EXPECT_EQ(inst.mMaxIndex, 9);
    // The feature mask: the variance bits of the blocks present.
    HashBlock a(1), b(2);
    a.mVarianceFlags = 0x5;
    b.mVarianceFlags = 0x30;
    inst.mpParameters[1] = &a;
    inst.mpParameters[6] = &b;
    EXPECT_EQ(inst.GetFeatureMask(), 0x35u);
}

TEST_F(RenderInstances, PassesTakeInstancesNewestFirstAndRefuseBadPassNumbers) {
    K7RenderInstManager manager;
    K7RenderInst *a = Inst(1), *b = Inst(2), *c = Inst(3);
    EXPECT_TRUE(manager.AddInst(5, a));
    EXPECT_TRUE(manager.AddInst(5, b));
    EXPECT_TRUE(manager.AddInst(23, c));
    EXPECT_EQ(manager.GetPassHead(5), b);
    EXPECT_EQ(b->mpNext, a);
    EXPECT_EQ(manager.GetPassCount(5), 2);
    EXPECT_FALSE(manager.AddInst(24, Inst(4)));
    EXPECT_FALSE(manager.AddInst(-1, Inst(5)));
    EXPECT_FALSE(manager.AddInst(2, nullptr));
    EXPECT_EQ(manager.CountInsts(0xFFFFFFFFu), 3);
    EXPECT_EQ(manager.CountInsts(1u << 5), 2);
    EXPECT_EQ(manager.CountInsts(1u << 23), 1);
    EXPECT_EQ(manager.CountInsts(0xFF000000u), 0) << "bits above 23 name no pass";
    manager.SortPasses(0xFFFFFFFFu);
    EXPECT_NE(manager.GetSortedPass(23), nullptr);
    EXPECT_EQ(manager.GetSortedPass(4), nullptr) << "an empty pass gets no array";
    manager.ClearAll();
    EXPECT_EQ(manager.CountInsts(0xFFFFFFFFu), 0);
    EXPECT_EQ(manager.GetPassHead(5), nullptr);
    EXPECT_EQ(manager.GetSortedPass(23), nullptr);
}

TEST_F(RenderInstances, OneInstanceSortsIntoAnArrayOfTwoClosedByTheSentinel) {
    K7RenderInstManager manager;
    PlainObject object(nullptr);
    K7RenderInst *only = Inst(7, nullptr, &object);
    manager.AddInst(4, only);
    manager.SortPass(4);
    K7RenderInst *const *array = manager.GetSortedPass(4);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array[0], only);
    EXPECT_EQ(array[1], &manager.GetSentinel());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array[1]->mpEffect), 1u);
    EXPECT_EQ(array[1]->mRenderState, K7RenderStateBlock(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_EQ(array[1]->mpRenderObject, nullptr);
}

TEST_F(RenderInstances, KeysCompareByLayerEffectKeyWordsThenTheFirstFiveBlockHashes) {
    PlainObject low(nullptr), high(nullptr);
    low.mRenderLayer = -2;
    high.mRenderLayer = 1;
    auto *e1 = reinterpret_cast<K7Effect *>(uintptr_t(0x1000));
    auto *e2 = reinterpret_cast<K7Effect *>(uintptr_t(0x2000));
    HashBlock h1(1), h2(2), h9(9);
    struct Case {
        const char *what;
        std::function<void(K7RenderInst &, K7RenderInst &)> make; // a is meant to go first
        bool ordered;                                             // false: neither goes first
    };
    const Case cases[] = {
        {"smaller layer first, whatever the effects",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpRenderObject = &low;
             a.mpEffect = e2;
             b.mpRenderObject = &high;
             b.mpEffect = e1;
         },
         true},
        {"smaller effect address first",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = e1;
             b.mpEffect = e2;
             a.mRenderState = K7RenderStateBlock(9, 9, 9);
         },
         true},
        {"no effect goes before an effect",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = nullptr;
             b.mpEffect = e1;
             a.mRenderState = K7RenderStateBlock(9, 9, 9);
         },
         true},
        {"first key word decides, unsigned",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = b.mpEffect = e1;
             a.mRenderState = K7RenderStateBlock(1, 0xFFFFFFFFu, 0xFFFFFFFFu);
             b.mRenderState = K7RenderStateBlock(0x80000000u, 0, 0);
         },
         true},
        {"third key word decides",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = b.mpEffect = e1;
             a.mRenderState = K7RenderStateBlock(5, 5, 4);
             b.mRenderState = K7RenderStateBlock(5, 5, 5);
         },
         true},
        {"a missing block hashes as 0",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = b.mpEffect = e1;
             b.mpParameters[0] = &h1;
         },
         true},
        {"block 4 decides after blocks 0 to 3 are equal",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpParameters[2] = b.mpParameters[2] = &h9;
             a.mpParameters[4] = &h1;
             b.mpParameters[4] = &h2;
         },
         true},
        {"block 5 and above do not count",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpParameters[5] = &h1;
             b.mpParameters[5] = &h2;
             a.mpParameters[7] = &h9;
         },
         false},
        {"an instance without render object sorts as layer 0, before layer 1",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpEffect = e2;
             b.mpRenderObject = &high;
             b.mpEffect = e1;
         },
         true},
        {"and after layer -2",
         [&](K7RenderInst &a, K7RenderInst &b) {
             a.mpRenderObject = &low;
             a.mpEffect = e2;
             b.mpEffect = e1;
         },
         true},
        {"no effect on both sides with equal keys",
         [&](K7RenderInst &, K7RenderInst &) {},
         false},
    };
    for (const Case &c : cases) {
        K7RenderInst a, b;
        c.make(a, b);
        EXPECT_EQ(K7RenderInstManager::CompareInsts(&a, &b), c.ordered) << c.what;
        EXPECT_FALSE(K7RenderInstManager::CompareInsts(&b, &a)) << c.what;
        EXPECT_FALSE(K7RenderInstManager::CompareInsts(&a, &a)) << c.what;
    }
}

// With "no effect equals every effect" the table below is not a strict weak order (no effect
// would equal 0x1000 and 0x2000, which are not equal to each other), and the standard sort may
// then run past the end of its array. No effect sorts as address 0 instead.
TEST_F(RenderInstances, NoEffectSortsAsZeroSoTheOrderIsStrictWeakOnAMixedTable) {
    std::mt19937 random(41);
    PlainObject layers[3] = {PlainObject(nullptr), PlainObject(nullptr), PlainObject(nullptr)};
    layers[0].mRenderLayer = -1;
    layers[2].mRenderLayer = 1;
    HashBlock hashes[3] = {HashBlock(0), HashBlock(7), HashBlock(0xFFFFFFFFu)};
    K7RenderInstManager manager;
    using Key = std::tuple<int32_t, uintptr_t, uint32_t, uint32_t, uint32_t>;
    std::map<const K7RenderInst *, Key> expected;
    std::vector<K7RenderInst *> table;
    for (int i = 0; i < 300; ++i) {
        K7RenderInst *inst = Inst(i);
        PlainObject &object = layers[random() % 3];
        inst->mRenderState = K7RenderStateBlock(0, static_cast<uint32_t>(random() % 2), 0);
        inst->mpRenderObject = &object;
        // Addresses that differ in their high half too.
        const uintptr_t high = (random() % 2 == 0) ? uintptr_t(0) : (uintptr_t(1) << 40);
        const uintptr_t effect = (random() % 3 == 0) ? 0 : high + 0x1000 * (1 + random() % 4);
        inst->mpEffect = reinterpret_cast<K7Effect *>(effect);
        inst->mRenderState = K7RenderStateBlock(static_cast<uint32_t>(random() % 2), inst->mRenderState.GetWord(1), 0);
        HashBlock *block = (random() % 2 == 0) ? nullptr : &hashes[random() % 3];
        inst->mpParameters[3] = block;
        // The independent key: the fields in the order they count, no effect as 0.
        expected[inst] = Key(object.mRenderLayer, effect, inst->mRenderState.GetWord(0), inst->mRenderState.GetWord(1),
                             block != nullptr ? block->mStateHash : 0u);
        table.push_back(inst);
        manager.AddInst(7, inst);
    }
    // A strict weak order on the table: irreflexive, and equivalence is transitive.
    auto less = K7RenderInstManager::CompareInsts;
    for (size_t i = 0; i < 60; ++i)
        for (size_t j = 0; j < 60; ++j) {
            EXPECT_EQ(less(table[i], table[j]), expected[table[i]] < expected[table[j]]) << i << " " << j;
            for (size_t k = 0; k < 60; ++k) {
                const bool ij = !less(table[i], table[j]) && !less(table[j], table[i]);
                const bool jk = !less(table[j], table[k]) && !less(table[k], table[j]);
                if (ij && jk) {
                    ASSERT_TRUE(!less(table[i], table[k]) && !less(table[k], table[i])) << i << " " << j << " " << k;
                }
            }
        }
    manager.SortPass(7);
    K7RenderInst *const *array = manager.GetSortedPass(7);
    ASSERT_NE(array, nullptr);
    for (int i = 1; i < 300; ++i)
        EXPECT_LE(expected[array[i - 1]], expected[array[i]]) << i;
    EXPECT_EQ(array[300], &manager.GetSentinel());
}

// Random passes of many sizes, each column either fixed, drawn from a few values or drawn from
// every value, so that every byte of the key takes its turn at deciding and at being constant.
// The result must be the order of a stable sort by the independent key (the fields in the order
// they count, no effect and no block as 0): sorted as CompareInsts says, equal keys in the order
// of adding.
TEST_F(RenderInstances, APassSortedByKeysIsTheStableOrderOfTheIndependentKey) {
    using Key = IndependentKey;
    std::mt19937 random(88);
    // Deques: the instances point at their elements, which must stay put.
    std::deque<PlainObject> objects;
    for (int32_t layer : {-70000, -1, 0, 3, 0x7FFFFFFF})
        objects.emplace_back(nullptr).mRenderLayer = layer;
    std::deque<HashBlock> blocks;
    for (const int32_t count : {2, 3, 17, 47, 48, 49, 300, 2000}) {
        for (int round = 0; round < 6; ++round) {
            // 0: fixed, 1: a few values, 2: any value; one choice per column.
            int spread[10];
            for (int &column : spread)
                column = static_cast<int>(random() % 3);
            auto draw32 = [&](int column, uint32_t few) {
                switch (spread[column]) {
                case 0:
                    return few;
                case 1:
                    return few * static_cast<uint32_t>(random() % 3);
                default:
                    return static_cast<uint32_t>(random());
                }
            };
            K7RenderInstManager manager;
            blocks.clear();
            std::vector<std::pair<Key, K7RenderInst *>> expected;
            for (int32_t i = 0; i < count; ++i) {
                K7RenderInst *inst = Inst(i);
                PlainObject *object = spread[0] == 0 ? &objects[1] : &objects[random() % objects.size()];
                inst->mpRenderObject = (spread[0] == 2 && random() % 4 == 0) ? nullptr : object;
                const int32_t layer = inst->mpRenderObject != nullptr ? object->mRenderLayer : 0;
                uintptr_t effect = 0;
                if (spread[1] == 1)
                    effect = 0x10000 * (random() % 3);
                else if (spread[1] == 2)
                    effect = (uintptr_t(random() % 4) << 40) | (uintptr_t(random()) << 3);
                inst->mpEffect = reinterpret_cast<K7Effect *>(effect);
                inst->mRenderState = K7RenderStateBlock(draw32(2, 0x80000001u), draw32(3, 0x4400u), draw32(4, 7u));
                uint32_t hashes[5];
                for (int kind = 0; kind < 5; ++kind) {
                    hashes[kind] = draw32(5 + kind, 0x01020304u << kind);
                    const bool absent = spread[5 + kind] != 0 && random() % 5 == 0;
                    if (absent) {
                        hashes[kind] = 0;
                    } else {
                        blocks.emplace_back(hashes[kind]);
                        inst->mpParameters[kind] = &blocks.back();
                    }
                }
                expected.emplace_back(Key(layer, effect, inst->mRenderState.GetWord(0), inst->mRenderState.GetWord(1),
                                          inst->mRenderState.GetWord(2), hashes[0], hashes[1], hashes[2], hashes[3],
                                          hashes[4]),
                                      inst);
                manager.AddInst(5, inst);
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            manager.SortPass(5);
            K7RenderInst *const *array = manager.GetSortedPass(5);
            ASSERT_NE(array, nullptr);
            for (int32_t i = 0; i < count; ++i) {
                ASSERT_EQ(array[i], expected[size_t(i)].second) << "count " << count << " round " << round << " at " << i;
                if (i > 0) {
                    ASSERT_FALSE(K7RenderInstManager::CompareInsts(array[i], array[i - 1])) << count << " " << i;
                }
            }
            EXPECT_EQ(array[count], &manager.GetSentinel());
            RenderFrameHeap::Reset();
        }
    }
}

// Skewed passes: most instances share one value of a column and the rest are spread over values
// that differ in few or in many bits, in their low or their high bits, so that the sorted runs are
// long and uneven (rounds in which every instance falls in one bucket, buckets split again many
// times, short runs). Each case keeps the differing bits within one word, within two, or beyond.
// The order must again be the stable sort by the independent key.
TEST_F(RenderInstances, SkewedPassesOfLongEqualRunsSortAsTheStableOrderOfTheIndependentKey) {
    using Key = std::tuple<int32_t, uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    std::mt19937 random(1207);
    std::deque<PlainObject> objects;
    for (int32_t layer : {-2, 0, 5})
        objects.emplace_back(nullptr).mRenderLayer = layer;
    std::deque<HashBlock> blocks;
    // A value of a column: the common one for `common` per cent of the instances, else one of
    // `spread` values built by `make`.
    auto skewed = [&](int common, uint32_t spread, uint64_t usual, auto make) -> uint64_t {
        if (static_cast<int>(random() % 100) < common)
            return usual;
        return make(static_cast<uint64_t>(random() % spread));
    };
    struct Case {
        const char *name;
        int common;
        bool effects, words, hashes, layers;
    };
    const Case cases[] = {
        {"effects only, one word", 90, true, false, false, false},
        {"effects and words", 70, true, true, false, false},
        {"words and hashes", 95, false, true, true, false},
        {"everything", 60, true, true, true, true},
        {"nearly all equal", 99, true, true, true, true},
    };
    for (const Case &c : cases) {
        for (const int32_t count : {25, 26, 257, 3000, 9000}) {
            K7RenderInstManager manager;
            blocks.clear();
            std::vector<std::pair<Key, K7RenderInst *>> expected;
            for (int32_t i = 0; i < count; ++i) {
                K7RenderInst *inst = Inst(i);
                PlainObject &object = c.layers ? objects[skewed(c.common, 3, 1, [](uint64_t v) { return v; })] : objects[1];
                inst->mpRenderObject = &object;
                uintptr_t effect = 0x7F0000001000u;
                if (c.effects)
                    effect = skewed(c.common, 40, effect, [](uint64_t v) { return 0x7F0000001000u + v * 0x1C0 + (v % 3) * (uint64_t(1) << 36); });
                inst->mpEffect = reinterpret_cast<K7Effect *>(effect);
                uint32_t words[3] = {0x11000000u, 0x4400u, 7u};
                if (c.words) {
                    words[0] = static_cast<uint32_t>(skewed(c.common, 4, words[0], [](uint64_t v) { return 0x11000000u | (v << 28); }));
                    words[2] = static_cast<uint32_t>(skewed(c.common, 5, words[2], [](uint64_t v) { return 7u + v; }));
                }
                inst->mRenderState = K7RenderStateBlock(words[0], words[1], words[2]);
                uint32_t hashes[2] = {0, 0};
                if (c.hashes) {
                    hashes[0] = static_cast<uint32_t>(skewed(c.common, 0xFFFFFFFFu, 0x80000000u, [](uint64_t v) { return v; }));
                    hashes[1] = static_cast<uint32_t>(skewed(c.common, 6, 3, [](uint64_t v) { return uint32_t(1) << (v * 5); }));
                    blocks.emplace_back(hashes[0]);
                    inst->mpParameters[0] = &blocks.back();
                    blocks.emplace_back(hashes[1]);
                    inst->mpParameters[2] = &blocks.back();
                }
                expected.emplace_back(Key(object.mRenderLayer, effect, words[0], words[1], words[2], hashes[0], hashes[1]), inst);
                manager.AddInst(6, inst);
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            manager.SortPass(6);
            K7RenderInst *const *array = manager.GetSortedPass(6);
            ASSERT_NE(array, nullptr);
            for (int32_t i = 0; i < count; ++i)
                ASSERT_EQ(array[i], expected[size_t(i)].second) << c.name << ", count " << count << " at " << i;
            EXPECT_EQ(array[count], &manager.GetSentinel());
            RenderFrameHeap::Reset();
        }
    }
}

TEST_F(RenderInstances, PassZeroSortsByDepthWithNaNLastAndPassTenKeepsTheOrderOfAdding) {
    K7RenderInstManager manager;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> depths = {3.0f, nan, -1.0f, inf, 0.5f, nan, -inf, 2.0f, nan, 0.0f};
    for (float depth : depths) {
        K7RenderInst *inst = Inst(0);
        inst->mDepth = depth;
        manager.AddInst(0, inst);
    }
    for (int i : {5, 1, 4, 2, 3})
        manager.AddInst(10, Inst(i, reinterpret_cast<K7Effect *>(uintptr_t(0x1000 * (i % 2 + 1)))));
    manager.SortPasses((1u << 0) | (1u << 10));
    const std::vector<float> byDepth = SortedDepths(manager, 0);
    ASSERT_EQ(byDepth.size(), depths.size());
    const std::vector<float> numbers = {-inf, -1.0f, 0.0f, 0.5f, 2.0f, 3.0f, inf};
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(byDepth[i], numbers[i]) << i;
    for (size_t i = numbers.size(); i < byDepth.size(); ++i)
        EXPECT_TRUE(std::isnan(byDepth[i])) << i;
    EXPECT_EQ(SortedDepths(manager, 10), (std::vector<float>{5, 1, 4, 2, 3}));
}

// Passes sorted frame after frame over instances that outlive the frame (as kept instances do),
// each frame changing one thing or nothing: a block's hash, a layer, an effect, a key word, the
// order of adding (two swapped, one dropped or taken back), or one instance's key made equal to
// another's. Values come from few choices, so equal keys are common. Every frame's order must be
// the stable sort of that frame's instances by the independent key, whatever the earlier frames
// were.
TEST_F(RenderInstances, PassesSortedFrameAfterFrameFollowEveryChangeAndTieInTheOrderOfAdding) {
    using Key = IndependentKey;
    struct Slot {
        K7RenderInst inst;
        SettableBlock blocks[5];
        uint32_t hashes[5] = {};
    };
    std::mt19937 random(5150);
    std::deque<PlainObject> objects;
    for (int32_t layer : {-3, -1, 0, 2})
        objects.emplace_back(nullptr).mRenderLayer = layer;
    const uintptr_t effects[] = {0, 0x7F0000001000u, 0x7F0000001040u, 0x5500000000u};
    const uint32_t words[] = {0u, 7u, 0x80000000u, 0xFFFFFFFFu};
    const uint32_t hashes[] = {0u, 1u, 0x9E3779B9u, 0xFFFFFFFFu};
    auto pick = [&](const auto &choices) { return choices[random() % std::size(choices)]; };
    auto expectedKey = [](const Slot &slot) {
        const K7RenderInst &inst = slot.inst;
        const int32_t layer = inst.mpRenderObject != nullptr ? inst.mpRenderObject->GetRenderLayer() : 0;
        uint32_t blockHashes[5];
        for (int kind = 0; kind < 5; ++kind)
            blockHashes[kind] = inst.mpParameters[kind] != nullptr ? slot.hashes[kind] : 0u;
        return Key(layer, reinterpret_cast<uintptr_t>(inst.mpEffect), inst.mRenderState.GetWord(0),
                   inst.mRenderState.GetWord(1), inst.mRenderState.GetWord(2), blockHashes[0], blockHashes[1],
                   blockHashes[2], blockHashes[3], blockHashes[4]);
    };
    for (const int32_t count : {1, 2, 3, 40, 700}) {
        std::deque<Slot> slots(static_cast<size_t>(count));
        auto setHash = [&](Slot &slot, int kind, uint32_t hash) {
            slot.hashes[kind] = hash;
            slot.blocks[kind].Set(hash);
        };
        for (Slot &slot : slots) {
            slot.inst.mpRenderObject = random() % 8 == 0 ? nullptr : &objects[random() % objects.size()];
            slot.inst.mpEffect = reinterpret_cast<K7Effect *>(pick(effects));
            slot.inst.mRenderState = K7RenderStateBlock(pick(words), pick(words), pick(words));
            for (int kind = 0; kind < 5; ++kind) {
                setHash(slot, kind, pick(hashes));
                slot.inst.mpParameters[kind] = random() % 4 == 0 ? nullptr : &slot.blocks[kind];
            }
        }
        // The slots added this frame, in the order of adding; the rest wait outside.
        std::vector<Slot *> added, outside;
        for (Slot &slot : slots)
            added.push_back(&slot);
        std::map<const K7RenderInst *, Slot *> owners;
        for (Slot &slot : slots)
            owners[&slot.inst] = &slot;
        std::vector<const K7RenderInst *> lastSorted;
        K7RenderInstManager manager;
        for (int frame = 0; frame < 80; ++frame) {
            const int change = frame < 2 ? 0 : static_cast<int>(random() % 9);
            Slot &slot = slots[random() % slots.size()];
            switch (change) {
            case 1:
                setHash(slot, static_cast<int>(random() % 5), pick(hashes));
                break;
            case 2:
                slot.inst.mpRenderObject = &objects[random() % objects.size()];
                break;
            case 3:
                slot.inst.mpEffect = reinterpret_cast<K7Effect *>(pick(effects));
                break;
            case 4:
                slot.inst.mRenderState = K7RenderStateBlock(pick(words), pick(words), pick(words));
                break;
            case 5:
                if (added.size() > 1)
                    std::swap(added[random() % added.size()], added[random() % added.size()]);
                break;
            case 6:
                if (added.size() > 1) {
                    const size_t at = random() % added.size();
                    outside.push_back(added[at]);
                    added.erase(added.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 7:
                if (!outside.empty()) {
                    added.insert(added.begin() + static_cast<std::ptrdiff_t>(random() % (added.size() + 1)), outside.back());
                    outside.pop_back();
                }
                break;
            case 8: {
                // Made equal to its neighbour in the last order, which may have come after it.
                if (lastSorted.size() < 2)
                    break;
                const size_t at = 1 + random() % (lastSorted.size() - 1);
                const bool down = random() % 2 == 0;
                Slot &target = *owners[lastSorted[down ? at : at - 1]];
                const Slot &other = *owners[lastSorted[down ? at - 1 : at]];
                target.inst.mpRenderObject = other.inst.mpRenderObject;
                target.inst.mpEffect = other.inst.mpEffect;
                target.inst.mRenderState = other.inst.mRenderState;
                for (int kind = 0; kind < 5; ++kind) {
                    setHash(target, kind, other.hashes[kind]);
                    target.inst.mpParameters[kind] = other.inst.mpParameters[kind] != nullptr ? &target.blocks[kind] : nullptr;
                }
                break;
            }
            default:
                break;
            }
            manager.ClearAll();
            RenderFrameHeap::Reset();
            std::vector<std::pair<Key, K7RenderInst *>> expected;
            for (Slot *each : added) {
                manager.AddInst(9, &each->inst);
                expected.emplace_back(expectedKey(*each), &each->inst);
            }
            std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            manager.SortPass(9);
            K7RenderInst *const *array = manager.GetSortedPass(9);
            ASSERT_NE(array, nullptr);
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(array[i], expected[i].second) << "count " << count << ", frame " << frame << ", change " << change
                                                        << ", at " << i;
            EXPECT_EQ(array[expected.size()], &manager.GetSentinel());
            lastSorted.assign(array, array + expected.size());
        }
    }
}

// Instances kept from frame to frame with their sort keys, their owner doing what a mesh does:
// each frame it checks its object's layer and its blocks' hash serials (K7SortKeySources) and
// forgets the key when they moved, and it forgets the key when it rewrites the instance's effect
// or render state. Four instances with equal keys are added forwards, backwards
// and forwards again; each input of the key raised on the first instance puts it after the
// others in the very next frame (through the kept order and through a sort from the kept words
// alike), and undoing it brings the first order back. Every order is the stable sort of the
// instances' own fields at that frame.
TEST_F(RenderInstances, KeptSortKeysFollowEveryChangeOfTheirInputsToTheNextFrame) {
    using Key = IndependentKey;
    struct Slot {
        PlainObject object{nullptr};
        K7RenderInst inst;
        SettableBlock blocks[5];
        K7KeptSortKey key;
        K7SortKeySources sources;
    };
    const uintptr_t kEffect = 0x7F0000001000u;
    const K7RenderStateBlock state(0x11000000u, 0x4400u, 7u);
    std::deque<Slot> slots(4);
    for (Slot &slot : slots) {
        slot.inst.mpRenderObject = &slot.object;
        slot.inst.mpEffect = reinterpret_cast<K7Effect *>(kEffect);
        slot.inst.mRenderState = state;
        for (int kind = 0; kind < 5; ++kind) {
            slot.blocks[kind].Set(0x100u << kind);
            slot.inst.mpParameters[kind] = &slot.blocks[kind];
        }
    }
    Slot &first = slots[0];
    auto keyOf = [](const Slot &slot) {
        const K7RenderInst &inst = slot.inst;
        const K7RenderStateBlock &words = inst.mRenderState;
        uint32_t hashes[5];
        for (int kind = 0; kind < 5; ++kind)
            hashes[kind] = slot.blocks[kind].GetStateHash();
        return Key(slot.object.GetRenderLayer(), reinterpret_cast<uintptr_t>(inst.mpEffect), words.GetWord(0),
                   words.GetWord(1), words.GetWord(2), hashes[0], hashes[1], hashes[2], hashes[3], hashes[4]);
    };
    K7RenderInstManager manager;
    const std::vector<int> forwards = {0, 1, 2, 3}, backwards = {3, 2, 1, 0};
    // One frame: the owner's check, the instances added in `order`, the pass sorted; compared
    // with the stable order of the independent keys.
    auto frame = [&](const std::vector<int> &order, const std::string &what) {
        manager.ClearAll();
        RenderFrameHeap::Reset();
        std::vector<std::pair<Key, const K7RenderInst *>> expected;
        for (int at : order) {
            Slot &slot = slots[static_cast<size_t>(at)];
            if (!slot.sources.Hold(slot.object.GetRenderLayer(), slot.inst.mpParameters))
                slot.key.mbGathered = false;
            slot.inst.mpKeptKey = &slot.key;
            manager.AddInst(6, &slot.inst);
            expected.emplace_back(keyOf(slot), &slot.inst);
        }
        std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        manager.SortPass(6);
        K7RenderInst *const *array = manager.GetSortedPass(6);
        ASSERT_NE(array, nullptr) << what;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(array[i], expected[i].second) << what << ", at " << i;
    };
    auto frames = [&](const std::string &what) {
        frame(forwards, what + ", added forwards");
        frame(backwards, what + ", added backwards");
        frame(forwards, what + ", added forwards again");
    };
    frames("steady");
    frames("steady again");
    ASSERT_TRUE(first.key.mbGathered);

    struct Case {
        std::string what;
        std::function<void(bool)> change; // true: raised, false: undone
    };
    std::vector<Case> cases = {
        {"the layer set", [&](bool raise) { first.object.SetRenderLayer(raise ? 1 : 0); }},
        {"the layer written in place", [&](bool raise) { first.object.mRenderLayer = raise ? 2 : 0; }},
        {"the render state rewritten",
         [&](bool raise) {
             first.inst.mRenderState = raise ? K7RenderStateBlock(0x11000000u, 0x4400u, 8u) : state;
             first.key.mbGathered = false;
         }},
        {"the effect rewritten",
         [&](bool raise) {
             first.inst.mpEffect = reinterpret_cast<K7Effect *>(raise ? kEffect + 0x40 : kEffect);
             first.key.mbGathered = false;
         }},
    };
    for (int kind = 0; kind < 5; ++kind)
        cases.push_back({"the hash of block " + std::to_string(kind),
                         [&first, kind](bool raise) { first.blocks[kind].Set((0x100u << kind) + (raise ? 1u : 0u)); }});
    for (const Case &c : cases) {
        c.change(true);
        // The raised instance goes last, whatever the order of adding.
        ASSERT_LT(keyOf(slots[1]), keyOf(first)) << c.what;
        frames(c.what);
        c.change(false);
        ASSERT_EQ(keyOf(slots[1]), keyOf(first)) << c.what;
        frames(c.what + ", undone");
    }
}

// Key tables of every size the sort treats differently (none, one, a few, a few hundred, a few
// thousand, and as many as the radix passes take), each added in a random order, in the sorted
// order, in the reversed order, and sorted again after one key moved far. The columns take the
// shapes described below. Each sort must give the order of a stable sort by the independent key.
TEST_F(RenderInstances, KeyTablesOfEverySizeAndShapeSortAsTheStableOrderOfTheIndependentKey) {
    using Key = IndependentKey;
    struct Slot {
        K7RenderInst inst;
        SettableBlock blocks[5];
    };
    std::mt19937 random(40417);
    std::deque<PlainObject> objects;
    for (int32_t layer : {-9, 0, 4})
        objects.emplace_back(nullptr).mRenderLayer = layer;
    auto keyOf = [](const Slot &slot) {
        const K7RenderInst &inst = slot.inst;
        uint32_t hashes[5];
        for (int kind = 0; kind < 5; ++kind)
            hashes[kind] = inst.mpParameters[kind] != nullptr ? slot.blocks[kind].GetStateHash() : 0u;
        return Key(inst.mpRenderObject != nullptr ? inst.mpRenderObject->GetRenderLayer() : 0,
                   reinterpret_cast<uintptr_t>(inst.mpEffect), inst.mRenderState.GetWord(0), inst.mRenderState.GetWord(1),
                   inst.mRenderState.GetWord(2), hashes[0], hashes[1], hashes[2], hashes[3], hashes[4]);
    };
    // Narrow: a few bits in the effect, the words, the matrices' and the material's hashes.
    // Wide: random effects, words and hashes. Ties: two values per column, missing blocks. Cut:
    // few effects and words, two blocks whose hashes span all 32 bits with three values, then
    // random hashes, so that many keys are equal in the bits the packed key keeps.
    enum Shape { eNarrow, eWide, eTies, eCut };
    const uint32_t spanning[] = {1u, 0x80000000u, 0x80000001u};
    for (const int32_t count : {0, 1, 2, 9, 255, 256, 2000, 16384}) {
        for (const Shape shape : {eNarrow, eWide, eTies, eCut}) {
            // The largest size (the radix passes) only with a cut key, to keep the test quick.
            if (count > 2000 && shape != eCut)
                continue;
            auto some = [&](uint32_t values) { return static_cast<uint32_t>(random() % values); };
            std::deque<Slot> slots(static_cast<size_t>(count));
            for (Slot &slot : slots) {
                K7RenderInst &inst = slot.inst;
                inst.mpRenderObject = shape == eNarrow ? &objects[1] : &objects[random() % objects.size()];
                const uintptr_t effect = shape == eWide ? uintptr_t(random()) << 4 : 0x400u * some(shape == eTies ? 2 : 40);
                inst.mpEffect = reinterpret_cast<K7Effect *>(uintptr_t(0x7F0000000000u) + effect);
                if (shape == eWide)
                    inst.mRenderState = K7RenderStateBlock(static_cast<uint32_t>(random()), 0x4400u, static_cast<uint32_t>(random()));
                else
                    inst.mRenderState = K7RenderStateBlock(0x11000000u | some(2), 0x4400u, 7u + some(shape == eTies ? 2 : 3));
                for (int kind = 0; kind < 5; ++kind) {
                    uint32_t hash = static_cast<uint32_t>(random());
                    if (shape == eNarrow)
                        hash = kind == 0 ? some(1u << 12) : kind == 2 ? 0xA5000000u + some(2) : 0u;
                    else if (shape == eTies)
                        hash = (0x01020304u << kind) * some(2);
                    else if (shape == eCut && kind < 2)
                        hash = spanning[some(3)];
                    slot.blocks[kind].Set(hash);
                    inst.mpParameters[kind] = shape == eTies && some(3) == 0 ? nullptr : &slot.blocks[kind];
                }
            }
            std::vector<Slot *> added;
            for (Slot &slot : slots)
                added.push_back(&slot);
            std::shuffle(added.begin(), added.end(), random);
            auto stableOrder = [&](const std::vector<Slot *> &order) {
                std::vector<std::pair<Key, Slot *>> keyed;
                for (Slot *slot : order)
                    keyed.emplace_back(keyOf(*slot), slot);
                std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
                std::vector<Slot *> sorted;
                for (const auto &each : keyed)
                    sorted.push_back(each.second);
                return sorted;
            };
            K7RenderInstManager manager;
            // Sorts the pass as added and compares it with the stable order of the same adding.
            auto check = [&](const std::vector<Slot *> &order, const char *what) {
                manager.ClearAll();
                RenderFrameHeap::Reset();
                for (Slot *slot : order)
                    manager.AddInst(7, &slot->inst);
                manager.SortPass(7);
                K7RenderInst *const *array = manager.GetSortedPass(7);
                if (count == 0) {
                    EXPECT_EQ(array, nullptr);
                    return;
                }
                ASSERT_NE(array, nullptr);
                const std::vector<Slot *> expected = stableOrder(order);
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(array[i], &expected[i]->inst)
                        << "count " << count << ", shape " << shape << ", " << what << ", at " << i;
                EXPECT_EQ(array[expected.size()], &manager.GetSentinel());
            };
            check(added, "random");
            const std::vector<Slot *> sorted = stableOrder(added);
            check(sorted, "sorted");
            check(std::vector<Slot *>(sorted.rbegin(), sorted.rend()), "reversed");
            check(added, "random again");
            if (count > 1) {
                // The first in the order moves to the end: its matrices' hash beyond every other.
                Slot &moved = *sorted.front();
                moved.inst.mpParameters[0] = &moved.blocks[0];
                moved.blocks[0].Set(0xFFFFFFFFu);
                moved.inst.mpRenderObject = &objects[2];
                moved.inst.mpEffect = reinterpret_cast<K7Effect *>(~uintptr_t(0) << 4);
                check(added, "one moved");
            }
        }
    }
}

// The depth pass frame after frame: depths from few values with both zeros, infinities and NaN,
// one changed or two instances swapped in the order of adding per frame, or nothing. Each
// frame's order must be that of the standard sort of that frame's instances, in the order of
// adding, by depth with NaN last (equal depths included: the sort is not stable), and ascending.
TEST_F(RenderInstances, TheDepthPassSortedFrameAfterFrameIsEachFramesSortByDepth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float depths[] = {-0.0f, 0.0f, 1.0f, -1.0f, nan, 2.5f, inf, -inf, 0.25f};
    std::mt19937 random(77);
    auto nanLast = [](const K7RenderInst *a, const K7RenderInst *b) {
        if (std::isnan(b->mDepth))
            return !std::isnan(a->mDepth);
        return !std::isnan(a->mDepth) && a->mDepth < b->mDepth;
    };
    for (const int32_t count : {1, 2, 5, 17, 300}) {
        for (const bool distinct : {true, false}) {
            std::deque<K7RenderInst> insts(static_cast<size_t>(count));
            std::vector<K7RenderInst *> added;
            for (size_t i = 0; i < insts.size(); ++i) {
                insts[i].mDepth = distinct ? static_cast<float>(i) * 0.5f - 3.0f : depths[random() % std::size(depths)];
                added.push_back(&insts[i]);
            }
            std::shuffle(added.begin(), added.end(), random);
            K7RenderInstManager manager;
            for (int frame = 0; frame < 40; ++frame) {
                const int change = frame < 2 ? 0 : static_cast<int>(random() % 4);
                if (change == 1)
                    insts[random() % insts.size()].mDepth =
                        distinct ? static_cast<float>(random() % 1000) * 0.125f : depths[random() % std::size(depths)];
                else if (change == 2)
                    std::swap(added[random() % added.size()], added[random() % added.size()]);
                manager.ClearAll();
                RenderFrameHeap::Reset();
                for (K7RenderInst *inst : added)
                    manager.AddInst(0, inst);
                std::vector<K7RenderInst *> expected = added;
                std::sort(expected.begin(), expected.end(), nanLast);
                manager.SortPass(0);
                K7RenderInst *const *array = manager.GetSortedPass(0);
                ASSERT_NE(array, nullptr);
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(array[i], expected[i]) << "count " << count << ", frame " << frame << ", at " << i;
                    if (i > 0 && !std::isnan(array[i]->mDepth)) {
                        ASSERT_FALSE(std::isnan(array[i - 1]->mDepth));
                        ASSERT_LE(array[i - 1]->mDepth, array[i]->mDepth);
                    }
                }
                EXPECT_EQ(array[expected.size()], &manager.GetSentinel());
            }
        }
    }
}

// ---- Drawing ----------------------------------------------------------------------------------

class RenderInstancesDrawn : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        ASSERT_TRUE(Start());
    }
    void TearDown() override {
        RenderFrameHeap::Reset();
        mpBinary.reset();
        EffectTest::TearDown();
    }
    K7RenderInst *Inst(int name, K7Effect *effect = nullptr, RenderObjectInterface *object = nullptr) {
        K7RenderInst *inst = RenderFrameHeap::Get().New<K7RenderInst>();
        inst->mDepth = static_cast<float>(name);
        inst->mpEffect = effect;
        inst->mpRenderObject = object;
        return inst;
    }
    std::unique_ptr<K7EffectBinary> mpBinary;
    std::vector<std::string> mLog;
};

TEST_F(RenderInstancesDrawn, AGroupIsReplayedForEveryEffectPassAndEffectsBeginOncePerGroup) {
    LoggingEffect one(mLog, "one", 2), two(mLog, "two", 1);
    // Sorted by effect address: whichever of the two is smaller is drawn first.
    LoggingEffect *first = &one < &two ? &one : &two;
    LoggingEffect *second = first == &one ? &two : &one;
    K7RenderInstManager manager;
    PlainObject object(nullptr);
    for (int i : {1, 2, 3})
        manager.AddInst(6, Inst(i, first, &object));
    manager.AddInst(6, Inst(4, second, &object));
    manager.SortPass(6);
    manager.DrawPass(6);
    std::vector<std::string> expected = {std::string("begin ") + first->mpName, "pass 0", "draw 1", "draw 2", "draw 3",
                                         "endpass"};
    for (int p = 1; p < first->mPasses; ++p)
        for (const std::string &line : {std::string("pass ") + std::to_string(p), std::string("draw 1"),
                                        std::string("draw 2"), std::string("draw 3"), std::string("endpass")})
            expected.push_back(line);
    expected.push_back(std::string("end ") + first->mpName);
    for (const std::string &line : {std::string("begin ") + second->mpName, std::string("pass 0"),
                                    std::string("draw 4")})
        expected.push_back(line);
    for (int p = 1; p < second->mPasses; ++p)
        for (const std::string &line : {std::string("endpass"), std::string("pass ") + std::to_string(p),
                                        std::string("draw 4")})
            expected.push_back(line);
    expected.push_back("endpass");
    expected.push_back(std::string("end ") + second->mpName);
    EXPECT_EQ(mLog, expected);
}

TEST_F(RenderInstancesDrawn, PassTenDrawsInSubmissionOrderChangingEffectsAtEveryChange) {
    LoggingEffect a(mLog, "a", 1), b(mLog, "b", 1);
    K7RenderInstManager manager;
    PlainObject object(nullptr, &mLog, "self");
    manager.AddInst(10, Inst(1, &a, &object));
    manager.AddInst(10, Inst(2, &b, &object));
    manager.AddInst(10, Inst(3, &a, &object));
    manager.AddInst(10, Inst(4, nullptr, &object));
    manager.AddInst(10, Inst(5, nullptr, nullptr));
    manager.SortPass(10);
    manager.DrawPass(10);
    EXPECT_EQ(mLog, (std::vector<std::string>{"begin a", "pass 0", "draw 1", "endpass", "end a", "begin b", "pass 0",
                                              "draw 2", "endpass", "end b", "begin a", "pass 0", "draw 3", "endpass",
                                              "end a", "self self 10"}));
}

TEST_F(RenderInstancesDrawn, AnUnsortedOrEmptyPassDrawsNothingAndEveryPassEndsWithTheDepthStates) {
    LoggingEffect a(mLog, "a", 1);
    K7RenderInstManager manager;
    PlainObject object(nullptr, &mLog, "self");
    manager.AddInst(2, Inst(1, &a, &object));
    manager.DrawPass(2);
    manager.DrawPass(3);
    manager.DrawPass(24);
    manager.DrawPass(-1);
    EXPECT_TRUE(mLog.empty());
    // Instances without effect draw themselves with blending and alpha test off, every channel on.
    manager.ClearAll();
    manager.AddInst(2, Inst(1, nullptr, &object));
    manager.SortPass(2);
    K7RenderStateBlock messy = K7RenderStateBlock::GetDefault();
    messy.SetBlendMode(K7RenderStateBlock::eAlphaAlphaTest, false);
    messy.SetField(K7RenderStateBlock::eColorWriteEnable, 1);
    messy.SetField(K7RenderStateBlock::eZWriteEnable, 0);
    messy.SetField(K7RenderStateBlock::eZFunc, D3DCMP_ALWAYS);
    RenderDevice::ApplyRenderStateBlock(messy);
    mRecorder.Clear();
    manager.DrawPasses(1u << 2);
    EXPECT_EQ(mLog, std::vector<std::string>{"self self 2"});
    const K7RenderStateBlock &after = RenderDevice::GetCurrentRenderStateBlock();
    EXPECT_EQ(after.GetField(K7RenderStateBlock::eAlphaBlendEnable), 0u);
    EXPECT_EQ(after.GetField(K7RenderStateBlock::eAlphaTestEnable), 0u);
    EXPECT_EQ(after.GetField(K7RenderStateBlock::eZWriteEnable), 1u);
    EXPECT_EQ(after.GetField(K7RenderStateBlock::eColorWriteEnable), 15u);
    EXPECT_EQ(after.GetField(K7RenderStateBlock::eZFunc), static_cast<uint32_t>(D3DCMP_LESSEQUAL));
    // The device heard each change once.
    EXPECT_EQ(CountCalls("SetRenderState(D3DRS_ZFUNC, 4)"), 1u);
    EXPECT_EQ(CountCalls("SetRenderState(D3DRS_ALPHABLENDENABLE, 0)"), 1u);
    EXPECT_EQ(CountCalls("SetRenderState(D3DRS_COLORWRITEENABLE, 0x0000000F)"), 1u);
    EXPECT_EQ(CountCalls("SetRenderState(D3DRS_ZWRITEENABLE, 1)"), 1u);
}

// The same loop on the call recorder with a packed effect of two passes: three instances sharing
// it are drawn 1, 2, 3 in each pass (each instance's one range starts at its own number), and an
// instance's ranges go out in the reverse order of adding.
TEST_F(RenderInstancesDrawn, ATwoPassEffectDrawsThreeInstancesOneTwoThreeOneTwoThreeOnTheRecorder) {
    mpBinary = PackOne("effect Simple\ntechnique 0\n" + TexturedPass(3) + TexturedPass(3));
    ASSERT_NE(mpBinary, nullptr);
    K7Effect *effect = mpBinary->GetEffect();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->GetCurrentPassCount(), 2);
    // Twelve vertices, enough for a triangle from any range start used below.
    float points[12][5] = {};
    K7VertexBuffer vertices;
    FillVertexBuffer(vertices, points, 12, 20, {{0, 0, 3}, {1, 12, 2}});
    K7RenderInstManager manager;
    PlainObject object(nullptr);
    for (int i : {1, 2, 3}) {
        K7RenderInst *inst = Inst(i, effect, &object);
        inst->AddVertexStream(&vertices);
        inst->AddDrawRange(D3DPT_TRIANGLELIST, i, 1);
        manager.AddInst(4, inst);
    }
    K7RenderInst *ranges = Inst(9, effect, &object);
    ranges->AddVertexStream(&vertices);
    ranges->AddDrawRange(D3DPT_TRIANGLELIST, 7, 1); // A
    ranges->AddDrawRange(D3DPT_TRIANGLESTRIP, 8, 1); // B
    manager.AddInst(5, ranges);
    manager.SortPasses((1u << 4) | (1u << 5));
    RenderDevice::BeginScene();
    mRecorder.Clear();
    manager.DrawPass(4);
    const std::vector<std::string> draws = Calls("DrawPrimitive(");
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round)
        for (int i : {1, 2, 3})
            expected.push_back("DrawPrimitive(D3DPT_TRIANGLELIST, " + std::to_string(i) + ", 1) -> D3D_OK");
    EXPECT_EQ(draws, expected);
    mRecorder.Clear();
    manager.DrawPass(5);
    EXPECT_EQ(Calls("DrawPrimitive("),
              (std::vector<std::string>{"DrawPrimitive(D3DPT_TRIANGLESTRIP, 8, 1) -> D3D_OK",
                                        "DrawPrimitive(D3DPT_TRIANGLELIST, 7, 1) -> D3D_OK",
                                        "DrawPrimitive(D3DPT_TRIANGLESTRIP, 8, 1) -> D3D_OK",
                                        "DrawPrimitive(D3DPT_TRIANGLELIST, 7, 1) -> D3D_OK"}));
    RenderDevice::EndScene();
}

} // namespace

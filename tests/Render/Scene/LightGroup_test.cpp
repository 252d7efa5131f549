// Light groups: the nearest-light queries against a brute-force ranking written from the rules
// (every light ranked, a stable sort, the first ones taken) over random groups that hold bad
// lights too (NaN and negative intensities and distances, opaque black, off, other types); the
// rankings' edge cases; the change count (moves under and over the threshold, switches, joins and
// leaves, two moves in one frame); the one-walk query of an object's lights, over hundreds of lights too,
// asked afresh and with what a caller carries between queries; membership (a light named twice, one
// removal takes both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "tests/Scene/CameraTestSupport.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class LightGroups : public camera_test::CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        std::vector<std::string> names;
        for (int i = 0; i < AgentCount(); ++i)
            names.push_back(std::string("l").append(std::to_string(i)));
        std::vector<const char *> plain;
        for (const std::string &name : names)
            plain.push_back(name.c_str());
        mpScene = OpenRoom({}, {}, plain);
        ASSERT_NE(mpScene, nullptr);
        mpGroup = mpScene->GetLightGroup(Symbol("g"), true);
    }
    void TearDown() override {
        mLights.clear();
        CameraFixture::TearDown();
    }
    // The agents "l0" ... the room holds for lights.
    virtual int AgentCount() const { return 40; }
    static void Place(LightInstance *light, const Vector3 &position) {
        Node *node = light->GetAgent()->mpNode.get();
        node->mLocal.mTrans = position;
        node->InvalidateGlobalTransform();
    }
    // A usable light on agent "l<n>", in the group.
    LightInstance *Add(int32_t type, const Vector3 &position) {
        const std::string name = std::string("l").append(std::to_string(mLights.size()));
        mLights.push_back(std::make_unique<LightInstance>(mpScene, FindAgent(name.c_str())));
        LightInstance *light = mLights.back().get();
        light->mLightType.mLightType = type;
        light->mGroups.Insert(String("g"));
        Place(light, position);
        mpGroup->AddLight(light);
        return light;
    }

    Scene *mpScene = nullptr;
    LightGroup *mpGroup = nullptr;
    std::vector<std::unique_ptr<LightInstance>> mLights;
};

// ---- The reference: every candidate ranked, stably sorted --------------------------------------

struct Ranked {
    float r;
    LightInstance *light;
};

bool Usable(const LightInstance &l) {
    const bool opaqueBlack = l.mColor.r == 0 && l.mColor.g == 0 && l.mColor.b == 0 && l.mColor.a == 1;
    return l.mbTurnedOn && l.mIntensity > 0 && l.mDimmer > 0 && !opaqueBlack;
}

float Distance(const Vector3 &p, LightInstance *l) {
    const Vector3 at = l->GetAgent()->mpNode->GetGlobalPosition();
    const float dx = p.x - at.x, dy = p.y - at.y, dz = p.z - at.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// kind 0 directional, 2 two nearest, 3 three nearest (with cut-off), 4 local ambient.
std::vector<LightInstance *> Reference(const std::vector<LightInstance *> &members, const Vector3 &p, int kind,
                                       bool radius, float cutOff, bool dynamicOnly) {
    std::vector<Ranked> ranked;
    for (LightInstance *l : members) {
        const int32_t type = l->mLightType.mLightType;
        if (kind == 4) {
            if (type == LightType::eLocalAmbient && l->mbTurnedOn)
                ranked.push_back({Distance(p, l), l});
            continue;
        }
        const int32_t wanted = kind == 0 ? LightType::eDirectional : LightType::ePoint;
        if (type != wanted || !Usable(*l) || (dynamicOnly && !l->mbDynamicOnLightMap))
            continue;
        const float d = Distance(p, l);
        float r = d;
        if (radius && kind == 2)
            r = l->mMaxDistance < d ? 9999999.0f : (d > l->mMinDistance ? d - l->mMinDistance : 0.0f);
        if (radius && kind == 3) {
            if (l->mMaxDistance <= d) {
                if (d - l->mMaxDistance > cutOff)
                    continue;
                r = l->mMaxDistance;
            } else {
                r = d > l->mMinDistance ? d - l->mMinDistance : 0.0f;
            }
        }
        ranked.push_back({r, l});
    }
    const float start = kind == 0 ? 1000000.0f : 10000000.0f;
    std::vector<Ranked> kept;
    for (const Ranked &x : ranked)
        if (x.r < start) // NaN ranks nowhere
            kept.push_back(x);
    std::stable_sort(kept.begin(), kept.end(), [](const Ranked &a, const Ranked &b) { return a.r < b.r; });
    const size_t n = kind == 2 ? 2 : kind == 3 ? 3 : 1;
    std::vector<LightInstance *> out(n, nullptr);
    for (size_t i = 0; i < n && i < kept.size(); ++i)
        out[i] = kept[i].light;
    return out;
}

TEST_F(LightGroups, QueriesMatchABruteForceRankingOverRandomGroups) {
    std::mt19937 random(46);
    std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f), unit(0.0f, 1.0f);
    const float oddValues[] = {kNaN, -1.0f, 0.0f, std::numeric_limits<float>::infinity()};
    std::vector<LightInstance *> members;
    for (int i = 0; i < 40; ++i) {
        LightInstance *light = Add(static_cast<int32_t>(random() % 5), Vector3(coordinate(random), coordinate(random),
                                                                               coordinate(random)));
        light->mMinDistance = unit(random) * 5.0f;
        light->mMaxDistance = light->mMinDistance + unit(random) * 15.0f;
        light->mbDynamicOnLightMap = random() % 2 == 0;
        switch (random() % 10) {
        case 0: light->mIntensity = oddValues[random() % 4]; break;
        case 1: light->mDimmer = oddValues[random() % 4]; break;
        case 2: light->mColor = Color(0, 0, 0, 1); break;
        case 3: light->mColor = Color(0, 0, 0, 0); break;
        case 4: light->mbTurnedOn = false; break;
        case 5: light->mMinDistance = oddValues[random() % 4]; break;
        case 6: light->mMaxDistance = oddValues[random() % 4]; break;
        default: break;
        }
        members.push_back(light);
    }
    // Two lights at one place: the first to join keeps its place.
    Place(members[7], Vector3(1, 1, 1));
    Place(members[8], Vector3(1, 1, 1));
    members[7]->mLightType.mLightType = members[8]->mLightType.mLightType = LightType::ePoint;
    for (int trial = 0; trial < 300; ++trial) {
        const Vector3 p = trial == 0 ? Vector3(1, 1, 1.5f) : Vector3(coordinate(random), coordinate(random), 0.0f);
        const bool radius = trial % 2 == 1, dynamicOnly = trial % 3 == 2;
        const float cutOff = unit(random) * 4.0f;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
        mpGroup->FindNearestDirectional(p, a, dynamicOnly);
        EXPECT_EQ(std::vector<LightInstance *>{a}, Reference(members, p, 0, false, 0, dynamicOnly));
        a = b = nullptr;
        mpGroup->FindTwoNearestPointLights(p, a, b, radius, dynamicOnly);
        EXPECT_EQ((std::vector<LightInstance *>{a, b}), Reference(members, p, 2, radius, 0, dynamicOnly));
        mpGroup->FindThreeNearestPointLights(p, cutOff, a, b, c, radius, dynamicOnly);
        EXPECT_EQ((std::vector<LightInstance *>{a, b, c}), Reference(members, p, 3, radius, cutOff, dynamicOnly));
        mpGroup->FindNearestLocalAmbient(p, a);
        EXPECT_EQ(std::vector<LightInstance *>{a}, Reference(members, p, 4, false, 0, false));
        // The one walk for an object's lights answers the same, never with the dynamic filter.
        for (const bool twoNearest : {false, true}) {
            LightInstance *points[3] = {a, a, a}, *sun = a, *local = b;
            mpGroup->FindObjectLights(p, cutOff, twoNearest, radius, points, sun, local);
            std::vector<LightInstance *> expected = Reference(members, p, twoNearest ? 2 : 3, radius, cutOff, false);
            expected.resize(3, nullptr);
            EXPECT_EQ((std::vector<LightInstance *>{points[0], points[1], points[2]}), expected) << twoNearest;
            EXPECT_EQ(sun, Reference(members, p, 0, false, 0, false)[0]);
            EXPECT_EQ(local, Reference(members, p, 4, false, 0, false)[0]);
        }
    }
}

// Groups of hundreds of lights, for the object query's index over the members' places.
class ManyLightGroups : public LightGroups {
protected:
    int AgentCount() const override { return 600; }
};

// Hundreds of lights spread evenly, on a coarse grid (many at one distance and at one place), in
// a few tight clusters and along one line, with other kinds and unusable lights among them; sets
// asked at random places and moved in small steps between places, lights moved and switched
// between rounds: the one query for an object's lights answers what the ranking by hand answers.
TEST_F(ManyLightGroups, TheObjectQueryOverHundredsOfLightsMatchesTheRankingByHand) {
    std::mt19937 random(1046);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    enum class Layout { eEven, eGrid, eClusters, eLine };
    const struct {
        Layout layout;
        int count;
    } cases[] = {{Layout::eEven, 200}, {Layout::eGrid, 300}, {Layout::eClusters, 250}, {Layout::eLine, 150}};
    auto place = [&](Layout layout) {
        switch (layout) {
        case Layout::eEven:
            return Vector3(unit(random) * 60.0f - 30.0f, unit(random) * 10.0f, unit(random) * 60.0f - 30.0f);
        case Layout::eGrid:
            return Vector3(static_cast<float>(random() % 9) - 4.0f, static_cast<float>(random() % 3),
                           static_cast<float>(random() % 9) - 4.0f);
        case Layout::eClusters: {
            const float centre = static_cast<float>(random() % 4) * 15.0f;
            return Vector3(centre + unit(random), unit(random), centre - unit(random));
        }
        case Layout::eLine:
            return Vector3(static_cast<float>(random() % 50) * 0.5f, 1.0f, 0.0f);
        }
        return Vector3();
    };
    const int32_t kinds[] = {LightType::ePoint, LightType::ePoint, LightType::ePoint, LightType::ePoint,
                             LightType::ePoint, LightType::eDirectional, LightType::eLocalAmbient,
                             LightType::ePointShadows};
    std::vector<LightInstance *> members;
    int32_t checked = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << " of " << c.count);
        for (LightInstance *light : members)
            mpGroup->RemoveLight(light);
        members.clear();
        mLights.clear();
        for (int i = 0; i < c.count; ++i) {
            LightInstance *light = Add(kinds[random() % 8], place(c.layout));
            switch (random() % 12) {
            case 0: light->mbTurnedOn = false; break;
            case 1: light->mIntensity = 0.0f; break;
            case 2: light->mColor = Color(0, 0, 0, 1); break;
            case 3: Place(light, Vector3(kNaN, 0, 0)); break;
            default: break;
            }
            members.push_back(light);
        }
        for (int round = 0; round < 4; ++round) {
            if (round > 0) {
                // Some lights move (one onto another's place), one switches, then the update.
                for (int k = 0; k < 10; ++k)
                    Place(members[random() % members.size()], place(c.layout));
                Place(members[0], members[1]->GetPosition());
                members[random() % members.size()]->SetTurnedOn(random() % 2 == 0);
                mpGroup->PeriodicCall();
            }
            for (int query = 0; query < 40; ++query) {
                Vector3 p = query % 4 == 0 ? members[random() % members.size()]->GetPosition() : place(c.layout);
                if (!std::isfinite(p.x))
                    p = Vector3(1, 1, 1);
                // What a caller carries between its queries: any member indices at first (some
                // repeated, some out of range), then what the last query left.
                int32_t nearby[5];
                for (int32_t &index : nearby)
                    index = static_cast<int32_t>(random() % (members.size() + 20)) - 10;
                for (int step = 0; step < 5; ++step, p = p + Vector3(0.01f, 0.0f, -0.02f) * (1.0f + unit(random))) {
                    SCOPED_TRACE(testing::Message() << "round " << round << " at " << p.x << " " << p.y << " " << p.z);
                    for (const bool twoNearest : {false, true}) {
                        std::vector<LightInstance *> expected =
                            Reference(members, p, twoNearest ? 2 : 3, false, 0.5f, false);
                        expected.resize(3, nullptr);
                        // Asked afresh, and with what the caller carries; both answer alike.
                        float stands[2] = {};
                        for (const bool carried : {false, true}) {
                            LightInstance *points[3] = {}, *sun = nullptr, *local = nullptr;
                            stands[carried] = mpGroup->FindObjectLights(p, 0.5f, twoNearest, false, points, sun,
                                                                        local, carried ? &nearby : nullptr);
                            ASSERT_EQ((std::vector<LightInstance *>{points[0], points[1], points[2]}), expected)
                                << twoNearest << carried;
                            ASSERT_EQ(sun, Reference(members, p, 0, false, 0, false)[0]);
                            ASSERT_EQ(local, Reference(members, p, 4, false, 0, false)[0]);
                        }
                        EXPECT_EQ(stands[0], stands[1]);
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 4 * 4 * 40 * 5 * 2);
}

TEST_F(LightGroups, TheRankingsEdgeCases) {
    // Directional: a million is too far, 999,999 is not.
    LightInstance *sun = Add(LightType::eDirectional, Vector3(1000000.0f, 0, 0));
    LightInstance *found = nullptr;
    mpGroup->FindNearestDirectional(Vector3(), found, false);
    EXPECT_EQ(found, nullptr);
    Place(sun, Vector3(999999.0f, 0, 0));
    mpGroup->FindNearestDirectional(Vector3(), found, false);
    EXPECT_EQ(found, sun);

    // At distance 3 with minimum 1: maximum 5 ranks at 2 (before a light at 2.05 without
    // minimum, behind one at 1.95).
    LightInstance *light = Add(LightType::ePoint, Vector3(0, 3, 0));
    light->mMinDistance = 1.0f;
    light->mMaxDistance = 5.0f;
    LightInstance *behind = Add(LightType::ePoint, Vector3(2.05f, 0, 0));
    behind->mMinDistance = 0.0f;
    behind->mMaxDistance = 100000.0f;
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, true, false);
    EXPECT_EQ(a, light);
    EXPECT_EQ(b, behind);
    Place(behind, Vector3(1.95f, 0, 0));
    a = b = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, true, false);
    EXPECT_EQ(a, behind);
    EXPECT_EQ(b, light);

    // Maximum 2.5: 9,999,999 among two (behind everything in range, still chosen) ...
    light->mMaxDistance = 2.5f;
    Place(behind, Vector3(1000.0f, 0, 0)); // ranks at 1000 with the radius rule
    a = b = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, true, false);
    EXPECT_EQ(a, behind);
    EXPECT_EQ(b, light);
    // ... 2.5 among three with cut-off 1 (before a light ranked at 2.6), skipped with 0.25.
    Place(behind, Vector3(2.6f, 0, 0));
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, true, false);
    EXPECT_EQ(a, light);
    EXPECT_EQ(b, behind);
    EXPECT_EQ(c, nullptr);
    mpGroup->FindThreeNearestPointLights(Vector3(), 0.25f, a, b, c, true, false);
    EXPECT_EQ(a, behind);
    EXPECT_EQ(b, nullptr);

    // Colour (0, 0, 0, 1) is never chosen, (0, 0, 0, 0) is.
    light->mMaxDistance = 5.0f;
    light->mColor = Color(0, 0, 0, 1);
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, behind);
    EXPECT_EQ(b, nullptr);
    light->mColor = Color(0, 0, 0, 0);
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, behind);
    EXPECT_EQ(b, light);
}

TEST_F(LightGroups, DistancesEqualAfterTheRootAreTiesEvenWhenTheSquaresDiffer) {
    // Squares 1 + 3 * 2^-23 and 1 + 2 * 2^-23 both have the root 1 + 2^-23 in float: the light
    // that joined first keeps its place though the other's square is smaller.
    const float u = 1.0f / 8388608.0f;
    const float y3 = std::sqrt(3.0f * u), y2 = std::sqrt(2.0f * u);
    const float q3 = 1.0f + y3 * y3, q2 = 1.0f + y2 * y2;
    ASSERT_EQ(q3, 1.0f + 3.0f * u);
    ASSERT_EQ(q2, 1.0f + 2.0f * u);
    ASSERT_EQ(std::sqrt(q3), std::sqrt(q2));
    LightInstance *first = Add(LightType::ePoint, Vector3(1, y3, 0));
    LightInstance *second = Add(LightType::ePoint, Vector3(1, y2, 0));
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    LightInstance *points[3] = {}, *sun = nullptr, *local = nullptr;
    mpGroup->FindObjectLights(Vector3(), 1.0f, false, false, points, sun, local);
    EXPECT_EQ(points[0], first);
    EXPECT_EQ(points[1], second);
    a = b = nullptr;
    mpGroup->FindTwoNearestPointLights(Vector3(), a, b, false, false);
    EXPECT_EQ(a, first);
    // A light really nearer by its root goes first.
    Place(second, Vector3(0.5f, 0, 0));
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, second);
    EXPECT_EQ(b, first);
}

TEST_F(LightGroups, AnAnsweredLightThatIsGoneIsNeverReadAgain) {
    LightInstance *near = Add(LightType::ePoint, Vector3(1, 0, 0));
    LightInstance *middle = Add(LightType::ePoint, Vector3(2, 0, 0));
    LightInstance *far = Add(LightType::ePoint, Vector3(3, 0, 0));
    LightInstance *farther = Add(LightType::ePoint, Vector3(4, 0, 0));
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(c, far);
    // The nearest light goes (deleted: reading it again would be a use after free), another is
    // switched off and one turns directional: the next answer reads none of them.
    mLights.erase(mLights.begin());
    middle->mbTurnedOn = false;
    mpGroup->FindThreeNearestPointLights(Vector3(0.1f, 0, 0), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, far);
    EXPECT_EQ(b, farther);
    EXPECT_EQ(c, nullptr);
    far->mLightType.mLightType = LightType::eDirectional;
    mpGroup->FindThreeNearestPointLights(Vector3(0.2f, 0, 0), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, farther);
    EXPECT_EQ(b, nullptr);
    (void)near;
}

TEST_F(LightGroups, AnEmptyGroupClearsOnlyWhatItShould) {
    LightInstance *sentinel = reinterpret_cast<LightInstance *>(this);
    LightInstance *a = sentinel, *b = sentinel, *c = sentinel;
    mpGroup->FindNearestDirectional(Vector3(), a, false);
    mpGroup->FindTwoNearestPointLights(Vector3(), b, c, true, false);
    EXPECT_EQ(a, sentinel);
    EXPECT_EQ(b, sentinel);
    EXPECT_EQ(c, sentinel);
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, nullptr);
    a = sentinel;
    mpGroup->FindNearestLocalAmbient(Vector3(), a);
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(mpGroup->HasShadowCaster());
}

TEST_F(LightGroups, TheChangeCountGrowsAtTheUpdate) {
    LightInstance *first = Add(LightType::ePoint, Vector3(1, 0, 0));
    LightInstance *second = Add(LightType::ePoint, Vector3(2, 0, 0));
    const int32_t start = mpGroup->GetChangeCount();
    EXPECT_EQ(start, 0) << "joining alone changes nothing before the update";
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), 2) << "both arrays rebuilt";
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), 2);
    struct Step {
        const char *what;
        Vector3 firstAt, secondAt;
        int32_t added;
    } steps[] = {
        {"a move of 0.00005 (squared 2.5e-9)", Vector3(1.00005f, 0, 0), Vector3(2, 0, 0), 0},
        {"a move of 0.001", Vector3(1.001f, 0, 0), Vector3(2, 0, 0), 1},
        {"two lights moved", Vector3(1, 1, 0), Vector3(2, 1, 0), 2},
        {"still", Vector3(1, 1, 0), Vector3(2, 1, 0), 0},
        {"NaN counts as a move", Vector3(kNaN, 1, 0), Vector3(2, 1, 0), 1},
        {"and again while it stays NaN", Vector3(kNaN, 1, 0), Vector3(2, 1, 0), 1},
        {"back", Vector3(1, 1, 0), Vector3(2, 1, 0), 1},
    };
    for (const Step &s : steps) {
        const int32_t before = mpGroup->GetChangeCount();
        Place(first, s.firstAt);
        Place(second, s.secondAt);
        mpGroup->PeriodicCall();
        EXPECT_EQ(mpGroup->GetChangeCount() - before, s.added) << s.what;
    }
    // Colour, intensity, dimmer, type and distance do not count.
    int32_t before = mpGroup->GetChangeCount();
    first->mColor = Color(0.2f, 0.3f, 0.4f, 1);
    first->mIntensity = 5;
    first->mDimmer = 0.5f;
    first->mMaxDistance = 9;
    second->mLightType.mLightType = LightType::eDirectional;
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), before);
    // Switched off: skipped at once, counted at the update.
    second->mLightType.mLightType = LightType::ePoint;
    second->mbTurnedOn = false;
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(mpGroup->GetChangeCount(), before);
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), before + 1);
    // Added and removed in one frame: same size, still both arrays rebuilt.
    before = mpGroup->GetChangeCount();
    const int32_t members = mpGroup->GetMembershipChanges();
    LightInstance *passing = Add(LightType::ePoint, Vector3(5, 0, 0));
    mpGroup->RemoveLight(passing);
    EXPECT_EQ(mpGroup->GetLightCount(), 2);
    EXPECT_EQ(mpGroup->GetMembershipChanges(), members + 2) << "seen at once by the lights block";
    EXPECT_EQ(mpGroup->GetChangeCount(), before);
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), before + 2);
    // Removing a light that is not there changes nothing.
    EXPECT_FALSE(mpGroup->RemoveLight(passing));
    mpGroup->PeriodicCall();
    EXPECT_EQ(mpGroup->GetChangeCount(), before + 2);
}

TEST_F(LightGroups, TheThreeNearestAreTheSameWhateverOrderTheLightsAreMetIn) {
    // Lights on a coarse grid (many exact ties, many shared x), others anywhere, joined in an
    // order unrelated to x; some unusable or of another type. Points near and far, on grid lines
    // and off them; then the lights move and the same points ask again. Every answer is the
    // ranking in joining order.
    std::mt19937 random(4646);
    std::uniform_int_distribution<int> cell(-4, 4);
    std::uniform_real_distribution<float> coordinate(-12.0f, 12.0f);
    std::vector<LightInstance *> members;
    auto somewhere = [&](int i) {
        return i % 3 == 0 ? Vector3(coordinate(random), coordinate(random), coordinate(random))
                          : Vector3(float(cell(random)), float(cell(random)) * 0.5f, float(cell(random)));
    };
    for (int i = 0; i < 40; ++i) {
        LightInstance *light = Add(i % 11 == 5 ? LightType::eDirectional : LightType::ePoint, somewhere(i));
        if (i % 13 == 4)
            light->mbTurnedOn = false;
        if (i % 17 == 6)
            light->mColor = Color(0, 0, 0, 1);
        members.push_back(light);
    }
    std::vector<Vector3> points;
    for (int i = 0; i < 120; ++i)
        points.push_back(i % 2 == 0 ? Vector3(float(cell(random)), 0.0f, float(cell(random)) + 0.5f)
                                    : Vector3(coordinate(random), coordinate(random) * 0.1f, coordinate(random)));
    points.push_back(Vector3(1000.0f, 0, 0));
    points.push_back(Vector3(-1000.0f, 3, 0));
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " point " << i);
            LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
            mpGroup->FindThreeNearestPointLights(points[i], 0.5f, a, b, c, false, false);
            EXPECT_EQ((std::vector<LightInstance *>{a, b, c}), Reference(members, points[i], 3, false, 0.5f, false));
        }
        for (size_t i = 0; i < members.size(); ++i)
            if ((i + static_cast<size_t>(round)) % 2 == 0)
                Place(members[i], somewhere(static_cast<int>(i)));
        mpGroup->PeriodicCall();
    }
}

TEST_F(LightGroups, ATieOfRootsGoesToTheFirstToJoinWhereverItStands) {
    // The second light is nearer the point in x and its square is smaller, yet both roots round
    // to 1 + 2^-23: the light that joined first ranks first.
    const float u = 1.0f / 8388608.0f;
    const float y3 = std::sqrt(3.0f * u), y2 = std::sqrt(2.0f * u);
    ASSERT_EQ(std::sqrt(1.0f + y3 * y3), std::sqrt(1.0f + y2 * y2));
    LightInstance *first = Add(LightType::ePoint, Vector3(1, y3, 0));
    LightInstance *second = Add(LightType::ePoint, Vector3(0, 1, y2));
    LightInstance *far = Add(LightType::ePoint, Vector3(0, 0, 7));
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(c, far);
    // Exactly equal squares on both sides of the point in x: again the first to join.
    Place(second, Vector3(-1, y3, 0));
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    Place(first, Vector3(1, y3 * 2.0f, 0));
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, second) << "really nearer by its root";
    EXPECT_EQ(b, first);
}

TEST_F(LightGroups, PointsAndLightsThatAreNotFiniteStillGetTheRankingsAnswer) {
    LightInstance *near = Add(LightType::ePoint, Vector3(1, 0, 0));
    LightInstance *lost = Add(LightType::ePoint, Vector3(kNaN, 0, 0));
    LightInstance *gone = Add(LightType::ePoint, Vector3(std::numeric_limits<float>::infinity(), 0, 0));
    LightInstance *far = Add(LightType::ePoint, Vector3(0, 5, 0));
    const std::vector<LightInstance *> members = {near, lost, gone, far};
    for (const Vector3 &p : {Vector3(0, 0, 0), Vector3(kNaN, 0, 0), Vector3(0, std::numeric_limits<float>::infinity(), 0),
                             Vector3(-std::numeric_limits<float>::infinity(), 0, 0)}) {
        LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
        mpGroup->FindThreeNearestPointLights(p, 1.0f, a, b, c, false, false);
        EXPECT_EQ((std::vector<LightInstance *>{a, b, c}), Reference(members, p, 3, false, 1.0f, false))
            << p.x << " " << p.y;
    }
    // Once every light is back in finite space the answer is the same as well.
    Place(lost, Vector3(2, 0, 0));
    Place(gone, Vector3(-3, 0, 0));
    LightInstance *a = nullptr, *b = nullptr, *c = nullptr;
    mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, c, false, false);
    EXPECT_EQ(a, near);
    EXPECT_EQ(b, lost);
    EXPECT_EQ(c, gone);
}

TEST_F(LightGroups, ALightAddedTwiceLeavesWithOneRemoval) {
    LightInstance *light = Add(LightType::ePoint, Vector3(1, 0, 0));
    LightInstance *other = Add(LightType::ePoint, Vector3(2, 0, 0));
    mpGroup->AddLight(light);
    EXPECT_EQ(mpGroup->GetLightCount(), 3);
    EXPECT_TRUE(mpGroup->RemoveLight(light));
    EXPECT_EQ(mpGroup->GetLightCount(), 1);
    EXPECT_EQ(mpGroup->GetLight(0), other);
    EXPECT_FALSE(mpGroup->HasLight(light));
}

TEST_F(LightGroups, AShadowCasterCountsSwitchedOnOrNot) {
    struct Case {
        int32_t type;
        bool on, caster;
    } cases[] = {{LightType::eDirectional, true, false}, {LightType::ePoint, true, false},
                 {LightType::eLocalAmbient, true, false}, {LightType::eDirectionalShadows, true, true},
                 {LightType::ePointShadows, false, true}, {7, true, false}, {-1, true, false}};
    for (const Case &c : cases) {
        mLights.clear();
        LightInstance *light = Add(c.type, Vector3());
        light->mbTurnedOn = c.on;
        EXPECT_EQ(mpGroup->HasShadowCaster(), c.caster) << c.type;
        // A shadow-casting light is never a lighting light.
        LightInstance *a = nullptr, *b = nullptr, *d = nullptr;
        mpGroup->FindThreeNearestPointLights(Vector3(), 1.0f, a, b, d, false, false);
        mpGroup->FindNearestDirectional(Vector3(), d, false);
        if (c.caster) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(d, nullptr);
        }
    }
}

} // namespace

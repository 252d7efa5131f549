// The courtyard drawn whole: the engine runs in this process on the demo's packed data, off-screen
// on llvmpipe, at frames of 125 ms. Opening the courtyard loads every effect its meshes ask for
// (the skinned characters' "_SKN" variants, the lit "_1LGT" ones and the shadow receivers' "_1SL"
// ones), and the hero is drawn. The frames at 0 s and 1 s of the banner's scrolling chore are
// compared with golden PNGs and at pixels worked out here:
// - the banner's cloth at two points of the banner, as the generator's PNG shows it at the U
//   offset the chore's recipe gives for the time (0 at 0 s, a quarter at 1 s);
// - the crate's shadow on the ground: ground points whose line towards the shadow-casting lamp
//   (along the lamp's line to the crate, as its orthographic shadow camera sees) passes through
//   the crate are the unshadowed frame's colour times the courtyard's "Shadow Color", points
//   whose line misses it are that colour unchanged (the unshadowed frame is the next one, drawn
//   with shadows switched off);
// each under the courtyard's warm tint, which the colour effect lays over the whole picture.
// The side view shows the hero's chest, and the title where cam_side (not the main camera) puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "GameApp/SaveGame.h"
#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Render/Scene/SceneRenderer.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTestSupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

using namespace graphics_test;

namespace {

class DemoCourtyard : public demo_test::DemoEngineFixture {
protected:
    void SetUp() override {
        DemoEngineFixture::SetUp();
        // The title shows line 1 of the current language database.
        InstallLanguageSubsystem();
    }
    void TearDown() override {
        RenderGlobalParams::SetShadowRenderingQuality(0);
        LanguageDatabase::ReleaseCurrent();
        DemoEngineFixture::TearDown();
    }
};

// --- The courtyard as the demo's files describe it ------------------------------------------------

// The tint the colour effect lays over the picture: tint x opacity + colour x (1 - opacity).
constexpr double kCourtyardTint[3] = {1.0, 0.6, 0.2}, kCourtyardOpacity = 0.25;
// The crate's place (its box's centre).
const Vector3 kCrateAt(-1.0f, 0.0f, 0.0f);
// The ground (demo/meshes/ground.mesh.txt at its agent, (-1, -0.5, 0)): x from -3.4 to 2.6, z from
// -1.8 to 1.8, at y -0.5.
constexpr float kGroundY = -0.5f, kGroundX[2] = {-3.4f, 2.6f}, kGroundZ[2] = {-1.8f, 1.8f};
// The courtyard's "Shadow Color".
constexpr double kShadowColor[3] = {0.4, 0.4, 0.5};

// A frame's colour with the tint taken off again: the picture the scene drew, 0..255.
void Untinted(const uint8_t *p, double out[3]) {
    for (int c = 0; c < 3; ++c)
        out[c] = (p[c] - kCourtyardOpacity * kCourtyardTint[c] * 255.0) / (1.0 - kCourtyardOpacity);
}

// A piecewise-straight curve of a recipe ("T:V" keys).
struct Curve {
    std::vector<std::pair<float, float>> keys;
    float At(float t) const {
        if (t <= keys.front().first)
            return keys.front().second;
        for (size_t k = 0; k + 1 < keys.size(); ++k)
            if (t <= keys[k + 1].first) {
                const float u = (t - keys[k].first) / (keys[k + 1].first - keys[k].first);
                return keys[k].second + (keys[k + 1].second - keys[k].second) * u;
            }
        return keys.back().second;
    }
};

Curve ReadKeys(std::istringstream &words) {
    Curve curve;
    for (std::string key; words >> key;) {
        const size_t colon = key.find(':');
        curve.keys.emplace_back(std::stof(key.substr(0, colon)), std::stof(key.substr(colon + 1)));
    }
    return curve;
}

// The banner chore's recipe (demo/chores/banner_scroll.chore.txt): the resource's length, its
// "time" curve and the texture's U offset keys (kind 17) of its embedded animation.
struct ScrollRecipe {
    float length = 0.0f;
    std::string texture;
    int kind = 0;
    Curve time, offset;

    // The U offset at chore time t: the "time" curve gives the fraction of the resource's length.
    float OffsetAt(float t) const { return offset.At(time.At(t) * length); }
};

ScrollRecipe ReadScrollRecipe() {
    ScrollRecipe recipe;
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/chores/banner_scroll.chore.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        words >> word;
        if (word == "resource") {
            std::string name;
            words >> name >> recipe.length;
        } else if (word == "texture") {
            words >> recipe.texture >> recipe.kind;
            recipe.offset = ReadKeys(words);
        } else if (word == "curve") {
            std::string which;
            words >> which;
            if (which == "time")
                recipe.time = ReadKeys(words);
        }
    }
    return recipe;
}

// The crate's box in the world (a unit cube centred on its agent, turned an eighth about Y):
// whether the segment from a to b passes through it, the box grown by `margin` on every side
// (a negative margin shrinks it).
bool SegmentHitsCrate(const Vector3 &a, const Vector3 &b, float margin) {
    const Vector3 &centre = kCrateAt;
    const float c = std::cos(3.14159265f / 4.0f);
    // The crate's local axes in the world (its rotation applied to x, y and z).
    const Vector3 axes[3] = {Vector3(c, 0.0f, -c), Vector3(0.0f, 1.0f, 0.0f), Vector3(c, 0.0f, c)};
    float enter = 0.0f, leave = 1.0f;
    for (const Vector3 &axis : axes) {
        const float from = Vector3::Dot(a - centre, axis), along = Vector3::Dot(b - a, axis);
        const float half = 0.5f + margin;
        if (std::fabs(along) < 1e-9f) {
            if (std::fabs(from) > half)
                return false;
            continue;
        }
        float t0 = (-half - from) / along, t1 = (half - from) / along;
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    return true;
}

// Whether the segment from a to b passes through the banner (an upright rectangle 0.7 wide and
// 1.2 high in the plane z = its agent's z, round its agent), grown by 0.1 on every side.
bool SegmentHitsBanner(const Vector3 &a, const Vector3 &b, const Vector3 &at) {
    if ((a.z - at.z) * (b.z - at.z) > 0.0f)
        return false;
    const float t = (at.z - a.z) / (b.z - a.z);
    const Vector3 crossing = a + (b - a) * t;
    return std::fabs(crossing.y - at.y) < 0.7f && std::fabs(crossing.x - at.x) < 0.45f;
}

// Whether the segment from a to b passes through an axis-aligned box (the slab test).
bool SegmentHitsBox(const Vector3 &a, const Vector3 &b, const Vector3 &low, const Vector3 &high) {
    const float from[3] = {a.x, a.y, a.z}, along[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float lo[3] = {low.x, low.y, low.z}, hi[3] = {high.x, high.y, high.z};
    float enter = 0.0f, leave = 1.0f;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(along[i]) < 1e-9f) {
            if (from[i] < lo[i] || from[i] > hi[i])
                return false;
            continue;
        }
        float t0 = (lo[i] - from[i]) / along[i], t1 = (hi[i] - from[i]) / along[i];
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    return true;
}

// Whether the segment from a to b passes near a character: boxes round the bodies of the demo's
// recipes at their places in the courtyard and the cast (demo/meshes/hero.mesh.txt with room for
// its waving and greeting arms, demo/meshes/visitor.body.txt with the arm it holds out,
// demo/meshes/keeper.body.txt), each grown by 0.1.
bool SegmentHitsCharacter(const Vector3 &a, const Vector3 &b) {
    static const Vector3 kBoxes[][2] = {
        {Vector3(0.5f, -0.1f, 0.0f), Vector3(2.5f, 2.7f, 1.0f)},    // the hero at (1.5, 0, 0.5)
        {Vector3(-0.45f, -0.1f, -0.25f), Vector3(1.0f, 1.85f, 0.65f)}, // the visitor at (0, 0, 0)
        {Vector3(-3.5f, -0.1f, 0.3f), Vector3(-2.5f, 1.85f, 0.9f)},    // the keeper at (-3, 0, 0.6)
    };
    for (const auto &box : kBoxes)
        if (SegmentHitsBox(a, b, box[0], box[1]))
            return true;
    return false;
}

// --- Effects ------------------------------------------------------------------------------------

TEST_F(DemoCourtyard, OpeningTheCourtyardLoadsEveryEffectItsMeshesAskForAndDrawsTheHero) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    filesystem_test::ConsoleRecorder console;
    ScriptManager::SetStartScript("_boot.lua", false);
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    // Frames that draw the courtyard: its meshes choose their variants as they draw.
    GameEngine::Loop();
    GameEngine::Loop();
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 1);

    // The shadow lamp casts shadows: light type 4.
    Agent *lampAgent = Agent::FindAgent(Symbol("shadow_lamp"));
    ASSERT_NE(lampAgent, nullptr);
    const LightInstance *lamp = lampAgent->mpNode->GetObjData<LightInstance>(Symbol(), false);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(static_cast<int>(lamp->mLightType.mLightType), 4);

    // The characters' meshes are skinned (the hero's, and the bodies of the visitor and the
    // keeper): their sets ask for the "_SKN" variants, and the main one with the lights of its
    // group ("_SKN_1LGT") is there.
    for (const char *name : {"hero", "visitor", "keeper"}) {
        SCOPED_TRACE(name);
        Agent *character = Agent::FindAgent(Symbol(name));
        ASSERT_NE(character, nullptr);
        const RenderObject_Mesh *body = character->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(std::string(body->mhD3DMesh.GetObjectName().c_str()), std::string(name) + ".d3dmesh");
        D3DMesh *mesh = body->mhD3DMesh.GetObject();
        ASSERT_NE(mesh, nullptr);
        ASSERT_GT(mesh->mTriangleSets.GetSize(), 0);
        for (int32_t i = 0; i < mesh->mTriangleSets.GetSize(); ++i) {
            D3DMesh::TriangleSet &set = mesh->mTriangleSets[i];
            EXPECT_EQ(set.mEffectFeatures & 0x1, 0x1) << "set " << i;
            EXPECT_TRUE(set.mPassEffects[3].GetObjectName().EqualsNoCase(String("NormalMap3Lights_SKN.k7fxb")))
                << set.mPassEffects[3].GetObjectName().c_str();
            EXPECT_NE(set.GetEffect(3, 0x4), nullptr) << "the lit skinned variant";
            EXPECT_NE(set.GetEffect(7, 0x800), nullptr) << "the skinned shadow receiver";
        }
    }
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    for (const filesystem_test::LoggedLine &line : console.Get())
        EXPECT_EQ(line.text.find("Failed to load effect"), std::string::npos) << line.text;

    // The hero is drawn: the side view (cam_side, in the rectangle 600, 22, 160 x 90) shows its
    // chest, where the frame is not the tinted background.
    if (Cursor *cursor = Cursor::GetFirst())
        cursor->SetVisible(false);
    GameEngine::Loop();
    const Image frame = PresentedFrame();
    ASSERT_EQ(frame.width, 800u);
    Agent *side = Agent::FindAgent(Symbol("cam_side"));
    ASSERT_NE(side, nullptr);
    Camera *sideCamera = side->mpNode->GetObjData<Camera>(Symbol(), false);
    ASSERT_NE(sideCamera, nullptr);
    const Vector3 chest = hero->FindNodeByName(Symbol("spine"))->GetGlobalPosition() + Vector3(0.0f, 0.2f, 0.0f);
    const Vector3 inView = sideCamera->WorldToScreenPos(chest);
    const int vx = 600 + static_cast<int>(inView.x * 160.0f), vy = 22 + static_cast<int>(inView.y * 90.0f);
    ASSERT_TRUE(vx > 600 && vx < 760 && vy > 22 && vy < 112) << vx << "," << vy;
    const uint8_t *p = frame.At(static_cast<UINT>(vx), static_cast<UINT>(vy));
    const double background[3] = {25, 51, 76};
    int away = 0;
    for (int c = 0; c < 3; ++c)
        away += std::abs(p[c] - (kCourtyardOpacity * kCourtyardTint[c] * 255.0 + (1.0 - kCourtyardOpacity) * background[c])) > 2.0 ? 1 : 0;
    EXPECT_GT(away, 0) << "the hero's chest in the side view at " << vx << "," << vy;

    // The title in the side view is placed by cam_side: that camera sees the title's anchor far up
    // and right of its middle, so the title is kept at the top of the view, centred where the
    // camera sees the anchor across (kept 0.025 and half its width from the edges, 0.001 of the
    // screen per glyph unit; "The Courtyard" in the demo's font). The ink of its letters (pixels
    // well above the background's brightness) in the view's top rows is centred there, not in the
    // middle, where the main camera would put it.
    Agent *title = Agent::FindAgent(Symbol("title"));
    ASSERT_NE(title, nullptr);
    const RenderObject_Text *titleText = title->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
    ASSERT_NE(titleText, nullptr);
    Font *font = titleText->mhFont.GetObject();
    ASSERT_NE(font, nullptr);
    double advances = 0.0;
    for (char c : std::string("The Courtyard"))
        advances += font->GetGlyph(static_cast<unsigned char>(c)).mWidth;
    const double halfWidth = 0.0005 * advances;
    const Vector3 titleSeen = sideCamera->WorldToScreenPos(title->GetWorldPosition());
    const double kept = std::clamp(static_cast<double>(titleSeen.x), halfWidth + 0.025,
                                   std::max(halfWidth + 0.025, 0.975 - halfWidth));
    const double wantCentre = 600.0 + 160.0 * kept;
    const uint8_t *plain = frame.At(605, 26);
    const int plainSum = plain[0] + plain[1] + plain[2];
    double inkX = 0.0;
    int ink = 0;
    for (int y = 22; y < 22 + 16; ++y)
        for (int x = 600; x < 760; ++x) {
            const uint8_t *q = frame.At(static_cast<UINT>(x), static_cast<UINT>(y));
            if (q[0] + q[1] + q[2] > plainSum + 150) {
                inkX += x;
                ++ink;
            }
        }
    ASSERT_GT(ink, 20) << "the title's letters show in the side view";
    EXPECT_NEAR(inkX / ink, wantCentre, 4.0);
    EXPECT_GT(std::fabs(wantCentre - 680.0), 20.0);
}

// --- Frames at 0 s and 1 s --------------------------------------------------------------------------

TEST_F(DemoCourtyard, AtZeroAndOneSecondTheBannerScrollsAndTheCrateShadowsTheGround) {
    const ScrollRecipe recipe = ReadScrollRecipe();
    ASSERT_EQ(recipe.texture, "banner.d3dtx");
    ASSERT_EQ(recipe.kind, 17) << "the U offset";
    Image cloth;
    ASSERT_TRUE(LoadPng(std::string(ENGINE_SOURCE_DIR) + "/demo/textures/banner.png", cloth));

    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    engine_test::ClockStep() = 125;
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ScriptManager::SetStartScript("_boot.lua", false);
    Scene *courtyard = OpenCourtyard();
    ASSERT_NE(courtyard, nullptr);
    if (Cursor *cursor = Cursor::GetFirst())
        cursor->SetVisible(false);
    Agent *bannerAgent = Agent::FindAgent(Symbol("banner"));
    ASSERT_NE(bannerAgent, nullptr);
    const RenderObject_Mesh *banner = bannerAgent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(banner, nullptr);
    ASSERT_EQ(banner->mTextureInstances.GetSize(), 1);
    EXPECT_EQ(std::string(banner->mTextureInstances[0].mhTexture.GetObjectName().c_str()), "banner.d3dtx");
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);

    // Frames run until the chore has been at 0 s and at 1 s; each of those frames is checked.
    int checked = 0;
    for (int frame = 0; frame < 40 && checked < 2; ++frame) {
        GameEngine::Loop();
        PlaybackController *scroll = Named("banner_scroll.chore");
        if (scroll == nullptr)
            continue;
        const float t = scroll->GetCurrentTime();
        if (t != 0.0f && t != 1.0f)
            continue;
        SCOPED_TRACE("chore time " + std::to_string(t));
        EXPECT_TRUE(scroll->TestFlags(PlaybackController::eLooping)) << "the script loops the chore";
        const float offset = recipe.OffsetAt(t);
        EXPECT_FLOAT_EQ(banner->mTextureInstances[0].mOffsetU, offset);
        const Image shot = PresentedFrame();
        ASSERT_EQ(shot.width, 800u);

        // The banner at two points a quarter of its width apart, a quarter of the way down (its
        // lower part lies in the crate's shadow): U 0.125 and 0.375 (the banner's U runs from 0 at
        // local x -0.35 to 1 at +0.35, V from 0 at the top, y 0.6, to 1 at y -0.6). The cloth shown there
        // is the PNG's texel at U + offset (wrapping); lit and tinted, the texel's strongest
        // channel stays the frame's strongest, the other two well below it.
        for (const float u : {0.125f, 0.375f}) {
            const float v = 0.25f;
            const Vector3 at = bannerAgent->GetWorldPosition() + Vector3(u * 0.7f - 0.35f, 0.6f - v * 1.2f, 0.0f);
            const Vector3 screen = camera->WorldToScreenPos(at);
            const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
            ASSERT_TRUE(px > 10 && px < 790 && py > 10 && py < 440) << px << "," << py;
            float shifted = u + offset;
            shifted -= std::floor(shifted);
            const uint8_t *texel = cloth.At(static_cast<UINT>(shifted * 64.0f), static_cast<UINT>(v * 64.0f));
            const int strongest = static_cast<int>(std::max_element(texel, texel + 3) - texel);
            double seen[3];
            Untinted(shot.At(static_cast<UINT>(px), static_cast<UINT>(py)), seen);
            for (int c = 0; c < 3; ++c) {
                if (c != strongest) {
                    EXPECT_GT(seen[strongest], seen[c] * 1.8 + 10.0)
                        << "U " << u << " shows texel " << int(texel[0]) << "," << int(texel[1]) << "," << int(texel[2])
                        << " but the frame " << seen[0] << "," << seen[1] << "," << seen[2];
                }
            }
        }

        // The same frame drawn again with shadows off (the next frame: only the banner and the
        // hero have moved; ground points behind the characters are left out below).
        RenderGlobalParams::SetShadowRenderingQuality(2);
        GameEngine::Loop();
        const Image unshadowed = PresentedFrame();
        RenderGlobalParams::SetShadowRenderingQuality(0);

        // Ground points (y -0.5) over the ground, seen from the camera past the crate, the banner
        // and the characters and away from the side view: behind the crate from the lamp,
        // darkened by the shadow colour; clear of it, unchanged.
        // The lamp's shadow camera looks from the lamp's side along the line from the lamp to the
        // crate's centre and projects orthographically: a ground point is in the shadow when the
        // line through it along that direction passes through the crate.
        const Vector3 eye = camera->GetAgent()->GetWorldPosition();
        const Vector3 lampAt = Agent::FindAgent(Symbol("shadow_lamp"))->GetWorldPosition();
        const Vector3 along = (kCrateAt - lampAt).NormalizedOrSelf();
        int shadowed = 0, lit = 0;
        // (Points keep 0.15 from the ground's edges, whose pixels the background shares.)
        for (float gx = kGroundX[0] + 0.15f; gx < kGroundX[1] - 0.1f; gx += 0.1f)
            for (float gz = kGroundZ[0] + 0.15f; gz < kGroundZ[1] - 0.1f; gz += 0.1f) {
                const Vector3 ground(gx, kGroundY, gz);
                if (SegmentHitsCrate(eye, ground, 0.05f) || SegmentHitsBanner(eye, ground, bannerAgent->GetWorldPosition()) ||
                    SegmentHitsCharacter(eye, ground))
                    continue;
                const Vector3 towardsLamp = ground - along * 20.0f;
                const bool inShadow = SegmentHitsCrate(towardsLamp, ground, -0.08f);
                if (!inShadow && SegmentHitsCrate(towardsLamp, ground, 0.08f))
                    continue; // near the shadow's edge
                const Vector3 screen = camera->WorldToScreenPos(ground);
                const int px = static_cast<int>(screen.x * 800.0f), py = static_cast<int>(screen.y * 450.0f);
                if (px < 10 || px > 790 || py < 10 || py > 440 || (px > 590 && py < 120))
                    continue;
                double on[3], off[3];
                Untinted(shot.At(static_cast<UINT>(px), static_cast<UINT>(py)), on);
                Untinted(unshadowed.At(static_cast<UINT>(px), static_cast<UINT>(py)), off);
                if (off[0] + off[1] + off[2] < 30.0)
                    continue; // too dark to tell
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(on[c], off[c] * (inShadow ? kShadowColor[c] : 1.0), 4.0)
                        << (inShadow ? "shadowed" : "lit") << " ground at " << gx << "," << gz << " (" << px << ","
                        << py << ") channel " << c;
                ++(inShadow ? shadowed : lit);
            }
        // (Of the 0.1 grid, 45 points lie in the shadow and 944 clear of it.)
        EXPECT_GT(shadowed, 30) << "the crate's shadow shows on the ground";
        EXPECT_GT(lit, 200);

        EXPECT_TRUE(MatchesGolden(shot, t == 0.0f ? "demo_courtyard_0s" : "demo_courtyard_1s"));
        ++checked;
    }
    EXPECT_EQ(checked, 2) << "the chore reached 0 s and 1 s on 125 ms frames";
}

} // namespace

// Whole scenes drawn by the frame drivers on Mesa's llvmpipe: scene files written by the engine's
// scene writer and opened through the object cache, whose agents get their mesh, light and camera
// modules from module files; meshes made by mesh-tool's code; textures by the engine's writer;
// effects packed by the effect packer from the recipes in tests/data/effects (shader assembly in
// demo/effects). Each frame is compared with its golden PNG and at pixels worked out here:
// - a textured crate lit per pixel by one point light and one directional light over the scene's
//   ambient colour: texel x (ambient + point x max(N.L, 0) x fade + sun x max(N.S, 0)), where fade
//   falls from 1 at the light's minimum distance to 0 at its maximum;
// - a bar of two bones skinned by its skeleton instance, the far bone turned a quarter about z:
//   its silhouette is where glm's quaternion maths puts the blended vertices;
// - the crate casting the shadow of a "Point casting shadows" light on a receiving ground: the
//   shadow camera looks from the light at the crate along the line between them and sees it in
//   parallel projection, so the shadow is the crate's corners carried along that line onto the
//   ground; there the lit ground is multiplied by the scene's shadow colour (the full driver draws
//   the receivers' shadow pass, through "FX_Levels" at black 0 and white 1, which keep every
//   colour);
// - the same frame through "FX_Levels" with black and white moved: each pixel of the first frame
//   taken through the levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Containers/Periodic.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/RenderEntries.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/SceneRenderer.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Render/Device/AfterEffectTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "tests/Scene/CameraTestSupport.h"
#include "tools/effect-pack/EffectPack.h"
#include "tools/mesh-tool/MeshSource.h"

using namespace effect_test;
using namespace graphics_test;

namespace {

constexpr int kWidth = 256, kHeight = 192;
constexpr int kLitSceneGoldenBackground[3] = {40, 50, 70};

// --- Data ---------------------------------------------------------------------------------------

// A box of side 1 about its origin, four vertices a face (position, normal, texture coordinate),
// each face showing the whole texture, its triangles wound as the demo's crate winds them (the
// turn the draw keeps); one triangle set.
constexpr const char kCrateSource[] = "name crate.d3dmesh\n"
                                      "texture crate.d3dtx\n"
                                      "vertex -0.5 0.5 0.5  0 0 1  0 0\n"
                                      "vertex 0.5 0.5 0.5  0 0 1  1 0\n"
                                      "vertex 0.5 -0.5 0.5  0 0 1  1 1\n"
                                      "vertex -0.5 -0.5 0.5  0 0 1  0 1\n"
                                      "vertex 0.5 0.5 0.5  1 0 0  0 0\n"
                                      "vertex 0.5 0.5 -0.5  1 0 0  1 0\n"
                                      "vertex 0.5 -0.5 -0.5  1 0 0  1 1\n"
                                      "vertex 0.5 -0.5 0.5  1 0 0  0 1\n"
                                      "vertex -0.5 0.5 -0.5  -1 0 0  0 0\n"
                                      "vertex -0.5 0.5 0.5  -1 0 0  1 0\n"
                                      "vertex -0.5 -0.5 0.5  -1 0 0  1 1\n"
                                      "vertex -0.5 -0.5 -0.5  -1 0 0  0 1\n"
                                      "vertex -0.5 0.5 -0.5  0 1 0  0 0\n"
                                      "vertex 0.5 0.5 -0.5  0 1 0  1 0\n"
                                      "vertex 0.5 0.5 0.5  0 1 0  1 1\n"
                                      "vertex -0.5 0.5 0.5  0 1 0  0 1\n"
                                      "vertex -0.5 -0.5 0.5  0 -1 0  0 0\n"
                                      "vertex 0.5 -0.5 0.5  0 -1 0  1 0\n"
                                      "vertex 0.5 -0.5 -0.5  0 -1 0  1 1\n"
                                      "vertex -0.5 -0.5 -0.5  0 -1 0  0 1\n"
                                      "vertex 0.5 0.5 -0.5  0 0 -1  0 0\n"
                                      "vertex -0.5 0.5 -0.5  0 0 -1  1 0\n"
                                      "vertex -0.5 -0.5 -0.5  0 0 -1  1 1\n"
                                      "vertex 0.5 -0.5 -0.5  0 0 -1  0 1\n"
                                      "set 0 Normal\n"
                                      "tri 0 2 1\ntri 0 3 2\ntri 4 6 5\ntri 4 7 6\ntri 8 10 9\ntri 8 11 10\n"
                                      "tri 12 14 13\ntri 12 15 14\ntri 16 18 17\ntri 16 19 18\ntri 20 22 21\n"
                                      "tri 20 23 22\n";

// A square of ground, 6 x 6 in the plane y = 0, facing up.
constexpr const char kGroundSource[] = "name ground.d3dmesh\n"
                                       "texture ground.d3dtx\n"
                                       "vertex -3 0 -3  0 1 0  0 0\n"
                                       "vertex 3 0 -3  0 1 0  1 0\n"
                                       "vertex 3 0 3  0 1 0  1 1\n"
                                       "vertex -3 0 3  0 1 0  0 1\n"
                                       "set 0 Normal\n"
                                       "tri 0 2 1\ntri 0 3 2\n";

// The bar: x from 0 to 2 in three columns, y from -0.25 to 0.25, facing -z; the weights move from
// bone 0 ("upper") to bone 1 ("lower") along it.
struct BarVertex {
    float x, y, w0, w1;
};
constexpr BarVertex kBar[6] = {{0, -0.25f, 1, 0}, {0, 0.25f, 1, 0},     {1, -0.25f, 0.5f, 0.5f},
                               {1, 0.25f, 0.5f, 0.5f}, {2, -0.25f, 0, 1}, {2, 0.25f, 0, 1}};
constexpr int kBarTriangles[4][3] = {{3, 0, 1}, {3, 2, 0}, {5, 2, 3}, {5, 4, 2}};

std::string BarSource() {
    std::ostringstream out;
    out << "name arm.d3dmesh\ntexture arm.d3dtx\npalette upper lower\n";
    for (const BarVertex &v : kBar)
        out << "vertex " << v.x << ' ' << v.y << " 0  0 0 -1  0 0\nskin 0 1 0 0  " << v.w0 << ' ' << v.w1 << " 0\n";
    out << "set 0 Normal 0\n";
    for (const auto &t : kBarTriangles)
        out << "tri " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    return out.str();
}

// The crate's texture: four quarters of one colour each, (x, y) top first, as 0xAARRGGBB; it is
// written as 4 x 4 texels, so that the filtered texture is the quarter's colour all about the
// middle of each quarter.
constexpr uint32_t kCrateQuarters[4] = {0xFFC85028u, 0xFF3CB446u, 0xFF325AD2u, 0xFFDCC83Cu};
std::array<uint32_t, 16> CrateTexels() {
    std::array<uint32_t, 16> texels{};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            texels[static_cast<size_t>(y * 4 + x)] = kCrateQuarters[(y / 2) * 2 + x / 2];
    return texels;
}
constexpr uint32_t kGroundTexel = 0xFF969696u;
constexpr uint32_t kArmTexel = 0xFF64C896u;

// The lights and the scene's colours.
constexpr float kAmbient[3] = {0.2f, 0.2f, 0.2f};
constexpr float kLampColor[3] = {1.0f, 0.8f, 0.6f};
constexpr float kLampMaxDistance = 8.0f;
constexpr float kSunColor[3] = {0.3f, 0.3f, 0.35f};
constexpr float kShadowColor[3] = {0.3f, 0.3f, 0.5f};
const glm::vec3 kLampAt(-2.0f, 3.0f, -1.0f);
const glm::vec3 kCrateAt(0.0f, 0.5f, 0.5f);
// The sun turned 60 degrees about x: it shines along (0, -sin 60, cos 60).
constexpr float kSunTurn = 1.0471976f;
// The camera: at (0, 2.5, -4), turned 25 degrees about x (looking down).
constexpr float kCameraTurn = 0.43633232f;

// Levels of the last frame: black, white, intensity 1, saturations 1.
constexpr float kLevelsBlack = 0.1f, kLevelsWhite = 0.8f;

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::array<double, 3> Channels(uint32_t argb) {
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
}

// --- Independent lighting -----------------------------------------------------------------------

glm::vec3 SunDirection() {
    return glm::angleAxis(kSunTurn, glm::vec3(1, 0, 0)) * glm::vec3(0, 0, 1);
}

// texel x (ambient + lamp x max(N.L, 0) x fade + sun x max(N.S, 0)) at a world point with a
// world normal (the objects are not turned, so object and world directions agree).
std::array<double, 3> Lit(uint32_t texel, const glm::vec3 &at, const glm::vec3 &normal) {
    const glm::vec3 toLamp = kLampAt - at;
    const float distance = glm::length(toLamp);
    const double nl = std::max(0.0f, glm::dot(normal, toLamp / distance));
    const double fade = std::clamp(1.0 - distance / kLampMaxDistance, 0.0, 1.0);
    const double ns = std::max(0.0f, glm::dot(normal, -SunDirection()));
    const std::array<double, 3> t = Channels(texel);
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c)
        out[c] = std::min(1.0, t[c] * (kAmbient[c] + kLampColor[c] * nl * fade + kSunColor[c] * ns));
    return out;
}

std::array<int, 3> Bytes(const std::array<double, 3> &colour) {
    return {static_cast<int>(std::lround(colour[0] * 255.0)), static_cast<int>(std::lround(colour[1] * 255.0)),
            static_cast<int>(std::lround(colour[2] * 255.0))};
}

// --- Plane geometry -----------------------------------------------------------------------------

// The smallest signed distance of a point from a convex polygon's edges (positive inside; the
// polygon's vertices in either turning order).
float InsideDistance(const glm::vec2 &p, const std::vector<glm::vec2> &polygon) {
    float area = 0.0f;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const glm::vec2 &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const float turn = area >= 0.0f ? 1.0f : -1.0f;
    float best = 1e9f;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const glm::vec2 &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
        const glm::vec2 d = glm::normalize(b - a);
        best = std::min(best, turn * (d.x * (p.y - a.y) - d.y * (p.x - a.x)));
    }
    return best;
}

// The convex hull of points (gift wrapping; a handful of points).
std::vector<glm::vec2> Hull(std::vector<glm::vec2> points) {
    std::sort(points.begin(), points.end(), [](const glm::vec2 &a, const glm::vec2 &b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    auto cross = [](const glm::vec2 &o, const glm::vec2 &a, const glm::vec2 &b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<glm::vec2> hull;
    for (int pass = 0; pass < 2; ++pass) {
        const size_t start = hull.size();
        for (const glm::vec2 &p : points) {
            while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f)
                hull.pop_back();
            hull.push_back(p);
        }
        hull.pop_back();
        std::reverse(points.begin(), points.end());
    }
    return hull;
}

// --- Fixture ------------------------------------------------------------------------------------

class LitSceneGolden : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        InstallSceneSubsystem();
        InstallRenderDeviceEntries();
        // Meshes draw and cameras map to the screen only while a game window exists.
        mpWindow = std::make_unique<camera_test::TestWindow>(kWidth, kHeight);
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderDevice::SetAfterEffectsEnabled(true);
        RenderDevice::SetSelectDimAmount(0.0f);

        // The mesh effects from their recipes, the after effects (levels from the demo's shader).
        const std::string effects = std::string(ENGINE_SOURCE_DIR) + "/demo/effects";
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        ASSERT_TRUE(effect_pack::ParseManifest(
            ReadText(std::string(ENGINE_SOURCE_DIR) + "/tests/data/effects/lit_scene.effects.txt"), effects, binaries,
            error))
            << error;
        for (std::unique_ptr<K7EffectBinary> &binary : binaries)
            ASSERT_FALSE(effect_pack::WriteBinary(*binary, DataFolder()).empty());
        const std::string levels = ReadText(effects + "/levels.ps3.asm");
        ASSERT_FALSE(levels.empty());
        std::string manifest;
        for (const std::string &name : AfterEffectTypeNames())
            manifest += name == "FX_Levels"
                            ? AfterEffectManifest(name, levels.c_str(),
                                                  "pixel levelsWhite 0\npixel levelsBlack 1\npixel levelsIntensity 2\n"
                                                  "pixel levelsSatR 3\npixel levelsSatG 4\npixel levelsSatB 5\n"
                                                  "pixel levelsSatRGB 6\n")
                            : AfterEffectManifest(name);
        // The effect whose techniques tell which ones the device runs (every feature).
        manifest += "effect NormalMap3Lights features 0x7F\ntechnique 0\n" + TexturedPass(3);
        WriteEffects(manifest);

        // The module files the scene's agents inherit.
        const String folder((DataFolder().string() + "/").c_str());
        ASSERT_TRUE(RenderObject_Mesh::CreateModulePropertySet(folder));
        ASSERT_TRUE(LightInstance::CreateModulePropertySet(folder));
        WriteModule("module_scene.prop", [](PropertySet &) {});
        WriteModule("module_camera.prop", [](PropertySet &set) {
            set.SetKeyValue<float>(Symbol("Field of View"), 60.0f);
            set.SetKeyValue<float>(Symbol("Clip Plane - Near"), 0.1f);
            set.SetKeyValue<float>(Symbol("Clip Plane - Far"), 100.0f);
            set.SetKeyValue<bool>(Symbol("Camera Push"), false);
            set.SetKeyValue<bool>(Symbol("Cull Objects"), true);
        });
        InitModulePropertySets();

        ASSERT_NO_FATAL_FAILURE(StartForColourAfterEffect(kWidth, kHeight));
        // High-quality shadows (the device's creation sets the quality from the preferences).
        RenderGlobalParams::SetShadowRenderingQuality(0);
        RenderDevice::GetState().mClearColor = Color((kLitSceneGoldenBackground[0] + 0.25f) / 255.0f, (kLitSceneGoldenBackground[1] + 0.25f) / 255.0f,
                                                     (kLitSceneGoldenBackground[2] + 0.25f) / 255.0f, 1.0f);
        ASSERT_FALSE(RenderDevice::GetState().mbGammaCorrect) << "the lights' colours are taken as they are";
    }
    void TearDown() override {
        Scene::ShutdownAll();
        mScene.Clear();
        mSkeleton.Clear();
        ReleaseModulePropertySets();
        K7EffectSkinningInterface::ClearCache();
        RemoveRenderDeviceEntries();
        RenderDevice::DestroyAfterEffects();
        RenderDevice::ReleaseSlotTargets();
        RenderGlobalParams::ResetAfterEffectSettings();
        RenderGlobalParams::ResetScreenEffects();
        RenderGlobalParams::SetShadowRenderingQuality(1);
        RenderFrameHeap::Reset();
        Camera::DeleteFixedCameras();
        mpWindow.reset();
        EffectTest::TearDown();
    }

    void WriteModule(const std::string &name, void (*fill)(PropertySet &)) {
        PropertySet set;
        set.mPropertyFlags.mFlags = kModulePropertySetFlag;
        fill(set);
        WriteObject(&set, name);
    }
    template <class T> void WriteObject(T *object, const std::string &name) {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String((DataFolder() / name).string().c_str()), MetaStream::eMetaStream_Write));
        EXPECT_EQ(PerformMetaSerialize(object, &stream), eMetaOpSucceed);
        EXPECT_TRUE(stream.Close());
    }
    void WriteTexture(const std::string &name, int size, const uint32_t *texels) {
        K7Texture texture;
        texture.Create(size, size, true, false);
        int32_t pitch = 0;
        auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
        ASSERT_NE(bits, nullptr);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                std::memcpy(bits + y * pitch + x * 4, &texels[y * size + x], 4);
        texture.Unlock(0);
        texture.mName = String(name.c_str());
        WriteObject(&texture, name);
    }
    void WriteMesh(const std::string &source, const std::string &name) {
        D3DMesh mesh;
        std::string error;
        ASSERT_TRUE(mesh_tool::BuildMesh(source, name, mesh, error)) << error;
        ASSERT_TRUE(mesh_tool::WriteMesh(mesh, DataFolder() / name, false));
    }

    // Scene entries: an agent inheriting a module file, placed and turned, with keys.
    struct Entry {
        std::string name;
        const char *module;
        glm::vec3 at;
        Quaternion turn = Quaternion::Identity();
        std::function<void(PropertySet &)> keys = nullptr;
    };
    // Writes the scene "yard.scene" (its own agent with `sceneKeys`, then the entries), opens it
    // through the cache and lets the key changes and the frame's periodic step run.
    Scene *OpenYard(const std::function<void(PropertySet &)> &sceneKeys, const std::vector<Entry> &entries) {
        {
            Scene scene;
            scene.mName = "yard.scene";
            auto module = [](const char *name) {
                Handle<PropertySet> handle;
                handle.SetByName(String(name), GetMetaClassDescription<PropertySet>());
                return handle;
            };
            Scene::AgentInfo *own = scene.AddAgent(String("yard.scene"), module("module_scene.prop"));
            sceneKeys(own->mAgentSceneProps);
            for (const Entry &entry : entries) {
                Scene::AgentInfo *info = scene.AddAgent(String(entry.name.c_str()), module(entry.module));
                info->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(),
                                                            Vector3(entry.at.x, entry.at.y, entry.at.z));
                info->mAgentSceneProps.SetKeyValue<Quaternion>(AgentKeys::StartQuaternion(), entry.turn);
                if (entry.keys)
                    entry.keys(info->mAgentSceneProps);
            }
            WriteObject(&scene, "yard.scene");
        }
        mScene = Handle<Scene>(mpCache->RetrieveObject("yard.scene", GetMetaClassDescription<Scene>()));
        Scene *scene = mScene.GetObject();
        EXPECT_NE(scene, nullptr);
        if (scene == nullptr)
            return nullptr;
        scene->Initialize();
        PropertySet::ProcessModifiedSets();
        Periodic::UpdateAll();
        return scene;
    }

    static Entry CameraEntry(const glm::vec3 &at, float pitch) {
        return Entry{"cam", "module_camera.prop", at, Quaternion(Vector3(1, 0, 0), pitch),
                     [](PropertySet &set) { set.SetKeyValue<bool>(Symbol("Camera Push"), true); }};
    }
    static Entry Sun(const float *color) {
        const Color c(color[0], color[1], color[2], 1.0f);
        return Entry{"sun", "module_light.prop", glm::vec3(0, 10, 0), Quaternion(Vector3(1, 0, 0), kSunTurn),
                     [c](PropertySet &set) {
                         set.SetKeyValue<LightType>(Symbol("Light Type"), LightType{LightType::eDirectional});
                         set.SetKeyValue<Color>(Symbol("Light Color"), c);
                     }};
    }
    static Entry Lamp() {
        return Entry{"lamp", "module_light.prop", kLampAt, Quaternion::Identity(), [](PropertySet &set) {
                         set.SetKeyValue<Color>(Symbol("Light Color"),
                                                Color(kLampColor[0], kLampColor[1], kLampColor[2], 1.0f));
                         set.SetKeyValue<float>(Symbol("Light Max Distance"), kLampMaxDistance);
                         set.SetKeyValue<float>(Symbol("Light Min Distance"), 0.0f);
                     }};
    }
    static Entry Mesh(const std::string &name, const glm::vec3 &at, bool casts, bool receives) {
        const std::string file = name + ".d3dmesh";
        return Entry{name, "module_renderable.prop", at, Quaternion::Identity(), [file, casts, receives](PropertySet &set) {
                         set.SetKeyValue<Handle<D3DMesh>>(Symbol("D3D Mesh"), Handle<D3DMesh>(String(file.c_str())));
                         set.SetKeyValue<bool>(Symbol("Cast Shadow"), casts);
                         set.SetKeyValue<bool>(Symbol("Receive Shadows"), receives);
                     }};
    }

    // Where the scene's camera shows a world point, in pixels (y down).
    glm::vec2 Screen(const glm::vec3 &world) {
        Camera *camera = mScene->GetActiveCamera();
        EXPECT_NE(camera, nullptr);
        if (camera == nullptr)
            return glm::vec2(-1, -1);
        const Vector3 s = camera->WorldToScreenPos(Vector3(world.x, world.y, world.z));
        return glm::vec2(s.x * kWidth, s.y * kHeight);
    }
    static void ExpectPixel(const Image &image, const glm::vec2 &at, const std::array<int, 3> &expected,
                            int tolerance, const std::string &what) {
        const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
        ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << what << " at " << x << "," << y;
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], expected[c], tolerance) << what << ", channel " << c << " at " << x << "," << y;
    }
    static std::array<int, 3> Background() { return {kLitSceneGoldenBackground[0], kLitSceneGoldenBackground[1], kLitSceneGoldenBackground[2]}; }

    // One frame through the simple driver or the full one (with after effects), read back, then
    // ended as the engine ends a frame.
    Image Draw(bool afterEffects) {
        Periodic::UpdateAll();
        if (afterEffects)
            EXPECT_TRUE(SceneRenderer::RenderWithAfterEffects());
        else
            SceneRenderer::RenderScenes(false, false);
        Image image = ReadBackBuffer(RenderDevice::GetDevice());
        Scene::EndFrameAll();
        RenderFrameHeap::Reset();
        K7EffectSkinningInterface::ClearCache();
        return image;
    }

    // The device calls of one frame.
    std::vector<std::string> RecordFrame(bool afterEffects) {
        mRecorder.Clear();
        Draw(afterEffects);
        return mRecorder.Lines();
    }
    // A change of what a frame is drawn from, and its undoing.
    struct ChangeCase {
        const char *what;
        std::function<void()> change, undo;
    };
    // A frame after a different one may set render states the other left changed, and the first
    // frame to draw with an effect variant makes its device objects: those calls are left out
    // where two frames that follow different ones are compared.
    static std::vector<std::string> WithoutStates(std::vector<std::string> lines) {
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string &line) {
                                       return line.rfind("SetRenderState(", 0) == 0 || line.rfind("Create", 0) == 0;
                                   }),
                    lines.end());
        return lines;
    }
    // The crate alone, lit by the lamp over the ambient colour: its mesh object.
    RenderObject_Mesh *OpenLampLitCrate() {
        WriteTexture("crate.d3dtx", 4, CrateTexels().data());
        WriteMesh(kCrateSource, "crate.d3dmesh");
        Scene *scene = OpenYard(
            [](PropertySet &set) {
                set.SetKeyValue<Color>(Symbol("Ambient Color"), Color(kAmbient[0], kAmbient[1], kAmbient[2], 1.0f));
            },
            {CameraEntry(glm::vec3(0, 2.5f, -4), kCameraTurn), Lamp(), Mesh("crate", kCrateAt, false, false)});
        Agent *crate = scene != nullptr ? Agent::FindAgent(Symbol("crate")) : nullptr;
        return crate != nullptr ? crate->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false) : nullptr;
    }
    // Each change reaches the very next frame's calls, whole at once, and undoing it brings the
    // calls of `first` back (a steady frame's).
    void ExpectEveryChangeInTheNextFrame(const std::vector<std::string> &first, const std::vector<ChangeCase> &cases,
                                         bool afterEffects) {
        for (const ChangeCase &c : cases) {
            c.change();
            const std::vector<std::string> changed = RecordFrame(afterEffects);
            EXPECT_NE(changed, first) << c.what;
            const std::vector<std::string> after = RecordFrame(afterEffects);
            EXPECT_EQ(WithoutStates(after), WithoutStates(changed)) << c.what << ": the change was whole at once";
            EXPECT_EQ(RecordFrame(afterEffects), after) << c.what << ", the frames after";
            c.undo();
            EXPECT_EQ(WithoutStates(RecordFrame(afterEffects)), WithoutStates(first)) << c.what << ", undone";
            EXPECT_EQ(RecordFrame(afterEffects), first) << c.what << ", undone, the frames after";
        }
    }
    static int64_t CountDraws(const std::vector<std::string> &lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
            return line.find("DrawIndexedPrimitive") != std::string::npos;
        });
    }

    // The bar's skeleton instance on an agent: two bones under an unmoved root, the second
    // ("lower") bound at (1, 0, 0) and turned there by 90 degrees about z. One skeleton serves
    // every bar.
    SkeletonInstance *PoseBar(Agent *agent) {
        if (mSkeleton.IsNull()) {
            auto *skeleton = new Skeleton();
            skeleton->mEntries.Add(Skeleton::Entry{Symbol("upper")});
            skeleton->mEntries.Add(Skeleton::Entry{Symbol("lower")});
            Skeleton::Entry &lower = skeleton->mEntries[1];
            lower.mRestXform.mTrans = Vector3(1, 0, 0);
            lower.mLocalQuat = Quaternion(Vector3(0, 0, 1), 1.5707964f);
            lower.mLocalPos = Vector3(1, 0, 0);
            mSkeleton = Handle<Skeleton>(
                mpCache->AddCachedObject(String("arm.skl"), skeleton, GetMetaClassDescription<Skeleton>()));
        }
        Skeleton *skeleton = mSkeleton.GetObject();
        return skeleton != nullptr ? SkeletonInstance::Create(*skeleton, agent, agent->mpNode.get(), mSkeleton)
                                   : nullptr;
    }

    std::unique_ptr<camera_test::TestWindow> mpWindow;
    Handle<Scene> mScene;
    Handle<Skeleton> mSkeleton;
};

// The crate's faces the camera sees, each as its centre and normal and the texel of each quarter.
struct Face {
    glm::vec3 centre, normal, right, down; // right and down: texture u and v directions
};

TEST_F(LitSceneGolden, ATexturedCrateIsLitByAPointLightAndADirectionalLight) {
    WriteTexture("crate.d3dtx", 4, CrateTexels().data());
    WriteMesh(kCrateSource, "crate.d3dmesh");
    Scene *scene = OpenYard(
        [](PropertySet &set) {
            set.SetKeyValue<Color>(Symbol("Ambient Color"), Color(kAmbient[0], kAmbient[1], kAmbient[2], 1.0f));
        },
        {CameraEntry(glm::vec3(0, 2.5f, -4), kCameraTurn), Lamp(), Sun(kSunColor), Mesh("crate", kCrateAt, false, false)});
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->GetActiveCamera(), nullptr);
    LightGroup *group = scene->GetLightGroup(Symbol("default"), false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetLightCount(), 2);

    const Image image = Draw(false);
    EXPECT_EQ(SceneRenderer::GetScenesDrawn(), 1);
    ASSERT_EQ(image.width, static_cast<UINT>(kWidth));

    // The faces towards the camera: the front (-z) and the top (+y), both facing both lights.
    // Texture u runs along the face's first edge (vertex 0 to 1), v along its second (1 to 2).
    const Face faces[] = {
        {kCrateAt + glm::vec3(0, 0, -0.5f), glm::vec3(0, 0, -1), glm::vec3(-1, 0, 0), glm::vec3(0, -1, 0)},
        {kCrateAt + glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1)},
    };
    int checked = 0;
    for (const Face &face : faces)
        for (int v = 0; v < 2; ++v)
            for (int u = 0; u < 2; ++u) {
                // The middle of quarter (u, v), away from every edge.
                const glm::vec3 at =
                    face.centre + face.right * (u == 0 ? -0.25f : 0.25f) + face.down * (v == 0 ? -0.25f : 0.25f);
                const glm::vec2 pixel = Screen(at);
                ExpectPixel(image, pixel, Bytes(Lit(kCrateQuarters[v * 2 + u], at, face.normal)), 3,
                            "texel " + std::to_string(u) + "," + std::to_string(v));
                ++checked;
            }
    EXPECT_EQ(checked, 8);
    // Around the crate: the background.
    for (const glm::vec3 &away : {glm::vec3(-2.5f, 0.5f, 0.5f), glm::vec3(2.5f, 0.5f, 0.5f), glm::vec3(0, -1.5f, 0.5f)})
        ExpectPixel(image, Screen(away), Background(), 1, "background");
    EXPECT_TRUE(MatchesGolden(image, "lit_crate_two_lights"));
}

// The mesh objects keep their render instances and blocks from frame to frame: a frame in which
// nothing changed issues the same device calls and builds no instance and no matrices block;
// each change of an input (the agent moved or hidden, its material's blend mode, its mesh, a
// light, a light leaving its group, the scene's ambient colour, the camera) reaches the very next
// frame's calls, and undoing it brings the first frame's calls back.
TEST_F(LitSceneGolden, KeptInstancesFollowEveryChangeToTheNextFrame) {
    WriteTexture("crate.d3dtx", 4, CrateTexels().data());
    WriteMesh(kCrateSource, "crate.d3dmesh");
    WriteTexture("ground.d3dtx", 4, CrateTexels().data());
    WriteMesh(kGroundSource, "ground.d3dmesh");
    Scene *scene = OpenYard(
        [](PropertySet &set) {
            set.SetKeyValue<Color>(Symbol("Ambient Color"), Color(kAmbient[0], kAmbient[1], kAmbient[2], 1.0f));
        },
        {CameraEntry(glm::vec3(0, 2.5f, -4), kCameraTurn), Lamp(), Mesh("crate", kCrateAt, false, false),
         Mesh("ground", glm::vec3(0, 0, 0), false, false)});
    ASSERT_NE(scene, nullptr);
    Agent *crate = Agent::FindAgent(Symbol("crate"));
    Agent *eye = Agent::FindAgent(Symbol("cam"));
    Agent *lampAgent = Agent::FindAgent(Symbol("lamp"));
    ASSERT_TRUE(crate != nullptr && eye != nullptr && lampAgent != nullptr);
    auto *object = crate->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    auto *lamp = lampAgent->mpNode->GetObjData<LightInstance>(Symbol(), false);
    ASSERT_TRUE(object != nullptr && lamp != nullptr);
    ASSERT_FALSE(object->mTextureInstances.GetSize() == 0);

    auto frame = [this] { return RecordFrame(false); };
    frame();
    const std::vector<std::string> first = frame();
    ASSERT_GE(CountDraws(first), 2) << "the crate and the ground";

    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    const RenderObject_Mesh::DrawCounters before = counters;
    EXPECT_EQ(frame(), first) << "a steady frame";
    EXPECT_EQ(counters.mInstanceBuilds - before.mInstanceBuilds, 0) << "no instance rebuilt";
    EXPECT_EQ(counters.mMatrixFills - before.mMatrixFills, 0) << "no matrices block refilled";
    EXPECT_GT(counters.mInstances - before.mInstances, 0);

    Node *crateNode = crate->mpNode.get();
    Node *eyeNode = eye->mpNode.get();
    const Vector3 crateAt = crateNode->mLocal.mTrans;
    const Vector3 eyeAt = eyeNode->mLocal.mTrans;
    const Color lampColor = lamp->mColor;
    const Color ambientColor = scene->mAmbientColor;
    LightGroup *group = scene->GetLightGroup(Symbol("default"), false);
    ASSERT_NE(group, nullptr);
    auto SetMeshKey = [crate](const char *name) {
        crate->GetProperties()->SetKeyValue<Handle<D3DMesh>>(Symbol("D3D Mesh"), Handle<D3DMesh>(String(name)));
        PropertySet::ProcessModifiedSets();
    };
    auto Blend = [](int32_t mode) {
        BlendMode blend;
        blend.mVal = mode;
        return blend;
    };
    const std::vector<ChangeCase> cases = {
        {"a moved agent",
         [&] {
             crateNode->mLocal.mTrans = crateAt + Vector3(0.5f, 0, 0);
             crateNode->InvalidateGlobalTransform();
         },
         [&] {
             crateNode->mLocal.mTrans = crateAt;
             crateNode->InvalidateGlobalTransform();
         }},
        {"a moved camera",
         [&] {
             eyeNode->mLocal.mTrans = eyeAt + Vector3(0, 0.5f, 0);
             eyeNode->InvalidateGlobalTransform();
         },
         [&] {
             eyeNode->mLocal.mTrans = eyeAt;
             eyeNode->InvalidateGlobalTransform();
         }},
        {"a changed material", [&] { object->mTextureInstances[0].SetAlphaMode(Blend(BlendMode::eAlpha)); },
         [&] { object->mTextureInstances[0].SetAlphaMode(Blend(BlendMode::eNormal)); }},
        {"a changed light", [&] { lamp->SetColor(Color(0.1f, 0.9f, 0.2f, 1.0f)); }, [&] { lamp->SetColor(lampColor); }},
        {"a light that left its group", [&] { ASSERT_TRUE(group->RemoveLight(lamp)); }, [&] { group->AddLight(lamp); }},
        {"the scene's ambient colour", [&] { scene->mAmbientColor = Color(0.5f, 0.1f, 0.1f, 1.0f); },
         [&] { scene->mAmbientColor = ambientColor; }},
        {"a hidden agent", [&] { crate->SetHidden(true); }, [&] { crate->SetHidden(false); }},
        {"a changed mesh", [&] { SetMeshKey("ground.d3dmesh"); }, [&] { SetMeshKey("crate.d3dmesh"); }},
    };
    ExpectEveryChangeInTheNextFrame(first, cases, false);
}

// The camera culling keeps its answer per object and camera from frame to frame; each input of
// it reaches the very next frame: the camera moved so that the crate leaves its view, the crate
// moved out of view, hidden and shown, and its bounds moved away from it (the mesh itself still
// in view), each drops the crate's draw at once, and undoing it brings the first frame's calls
// back at once; an answer kept as "not seen" is not kept past either input either.
TEST_F(LitSceneGolden, KeptCullingAnswersFollowEveryInputToTheNextFrame) {
    RenderObject_Mesh *object = OpenLampLitCrate();
    ASSERT_NE(object, nullptr);
    Agent *crate = object->GetAgent();
    Agent *eye = Agent::FindAgent(Symbol("cam"));
    ASSERT_TRUE(crate != nullptr && eye != nullptr);
    ASSERT_TRUE(object->mbCulling);
    RecordFrame(false);
    const std::vector<std::string> first = RecordFrame(false);
    ASSERT_EQ(CountDraws(first), 1) << "the crate";
    ASSERT_EQ(RecordFrame(false), first) << "a steady frame";

    Node *crateNode = crate->mpNode.get();
    Node *eyeNode = eye->mpNode.get();
    const Vector3 crateAt = crateNode->mLocal.mTrans;
    const Vector3 eyeAt = eyeNode->mLocal.mTrans;
    const BoundingBox bounds = object->mBoundingBox;
    const Vector3 away(40.0f, 0.0f, 0.0f);
    auto place = [](Node *node, const Vector3 &at) {
        node->mLocal.mTrans = at;
        node->InvalidateGlobalTransform();
    };
    const std::vector<ChangeCase> cases = {
        {"the camera moved away", [&] { place(eyeNode, eyeAt + away); }, [&] { place(eyeNode, eyeAt); }},
        {"the crate moved away", [&] { place(crateNode, crateAt + away); }, [&] { place(crateNode, crateAt); }},
        {"the crate hidden", [&] { crate->SetHidden(true); }, [&] { crate->SetHidden(false); }},
        {"the bounds moved away",
         [&] {
             object->mBoundingBox.mMin = bounds.mMin + away;
             object->mBoundingBox.mMax = bounds.mMax + away;
         },
         [&] { object->mBoundingBox = bounds; }},
    };
    for (const ChangeCase &c : cases) {
        c.change();
        EXPECT_EQ(CountDraws(RecordFrame(false)), 0) << c.what;
        EXPECT_EQ(CountDraws(RecordFrame(false)), 0) << c.what << ", the frames after";
        c.undo();
        EXPECT_EQ(WithoutStates(RecordFrame(false)), WithoutStates(first)) << c.what << ", undone";
        EXPECT_EQ(RecordFrame(false), first) << c.what << ", undone, the frames after";
    }
    // An answer kept as "not seen" goes with either input: the camera moved after the crate (or
    // the crate after the camera) sees it again in the very next frame.
    const std::pair<Node *, Node *> follows[] = {{eyeNode, crateNode}, {crateNode, eyeNode}};
    for (const auto &[leader, follower] : follows) {
        const char *what = leader == eyeNode ? "the crate followed the camera" : "the camera followed the crate";
        const Vector3 leaderAt = leader->mLocal.mTrans, followerAt = follower->mLocal.mTrans;
        place(leader, leaderAt + away);
        EXPECT_EQ(CountDraws(RecordFrame(false)), 0) << what;
        place(follower, followerAt + away);
        EXPECT_EQ(CountDraws(RecordFrame(false)), 1) << what;
        place(leader, leaderAt);
        place(follower, followerAt);
        EXPECT_EQ(WithoutStates(RecordFrame(false)), WithoutStates(first)) << what << ", undone";
    }
    // The crate a little off to the side stays in view: only the draw's own inputs change.
    place(crateNode, crateAt + Vector3(0.25f, 0.0f, 0.0f));
    EXPECT_EQ(CountDraws(RecordFrame(false)), 1);
    place(crateNode, crateAt);
    EXPECT_EQ(RecordFrame(false), first);
}

// A mesh's kept instances keep their sort keys from frame to frame and gather them again when an
// input moved. The crate's render layer set above the ground's puts every draw of the crate after
// the ground's in the very next frame (its passes sort by layer first), below it before them;
// its old layer brings the first frame's calls back.
TEST_F(LitSceneGolden, KeptSortKeysFollowAMeshsLayerToTheNextFramesOrder) {
    WriteTexture("crate.d3dtx", 4, CrateTexels().data());
    WriteMesh(kCrateSource, "crate.d3dmesh");
    WriteTexture("ground.d3dtx", 4, CrateTexels().data());
    WriteMesh(kGroundSource, "ground.d3dmesh");
    Scene *scene = OpenYard([](PropertySet &) {}, {CameraEntry(glm::vec3(0, 2.5f, -4), kCameraTurn), Lamp(),
                                                   Mesh("crate", kCrateAt, false, false),
                                                   Mesh("ground", glm::vec3(0, 0, 0), false, false)});
    ASSERT_NE(scene, nullptr);
    Agent *crate = Agent::FindAgent(Symbol("crate"));
    ASSERT_NE(crate, nullptr);
    auto *object = crate->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(object, nullptr);
    // The meshes in the order of the frame's draws: C for the crate's twelve triangles, G for the
    // ground's two.
    auto order = [](const std::vector<std::string> &lines) {
        std::string meshes;
        for (const std::string &line : lines)
            if (line.rfind("DrawIndexedPrimitive(", 0) == 0)
                meshes += line.find(", 24, 0, 12)") != std::string::npos  ? 'C'
                          : line.find(", 4, 0, 2)") != std::string::npos ? 'G'
                                                                           : '?';
        return meshes;
    };
    RecordFrame(false);
    const std::vector<std::string> first = RecordFrame(false);
    ASSERT_EQ(order(first).size(), 2u);
    ASSERT_EQ(RecordFrame(false), first) << "a steady frame";

    struct Case {
        const char *what;
        std::function<void()> change;
        const char *order;
    };
    const std::vector<Case> cases = {
        {"the layer above the ground's", [&] { object->SetRenderLayer(1); }, "GC"},
        {"the layer below the ground's", [&] { object->SetRenderLayer(-1); }, "CG"},
        {"the layer written in place above the ground's", [&] { object->mRenderLayer = 2; }, "GC"},
    };
    for (const Case &c : cases) {
        c.change();
        EXPECT_EQ(order(RecordFrame(false)), c.order) << c.what;
        EXPECT_EQ(order(RecordFrame(false)), c.order) << c.what << ", the frame after";
        object->SetRenderLayer(0);
        EXPECT_EQ(WithoutStates(RecordFrame(false)), WithoutStates(first)) << c.what << ", undone";
        EXPECT_EQ(RecordFrame(false), first) << c.what << ", undone, the frames after";
    }
}

// A set lit by a point light draws its main pass with the lit variant of its slot's binary
// ("features 0 variance 4", whose pixel shader reads the lights from its constants). When the
// slot's binary takes that variant's identity itself, it answers the variance with itself, whose
// effect reads no light and sets no pixel constant: the very next frame draws with it, and giving the binary its own identity back
// brings the lit frames back.
TEST_F(LitSceneGolden, ASlotBinaryThatTakesAnotherIdentityIsAskedAgainForItsVariantNextFrame) {
    RenderObject_Mesh *object = OpenLampLitCrate();
    ASSERT_NE(object, nullptr);
    D3DMesh *mesh = object->mhD3DMesh.GetObject();
    ASSERT_TRUE(mesh != nullptr && mesh->mTriangleSets.GetSize() == 1);
    K7EffectBinary *slot = mesh->mTriangleSets[0].mPassEffects[3].GetObject();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(static_cast<uint32_t>(slot->mEffectVariance), 0u);

    auto lightWrites = [](const std::vector<std::string> &lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
            return line.rfind("SetPixelShaderConstantF(", 0) == 0;
        });
    };
    RecordFrame(false);
    const std::vector<std::string> lit = RecordFrame(false);
    ASSERT_EQ(CountDraws(lit), 1);
    ASSERT_EQ(lightWrites(lit), 1) << "drawn with the lit variant";
    ASSERT_EQ(RecordFrame(false), lit) << "a steady frame, drawn through the rows' cached effects";

    slot->mEffectVariance = ULong32(4u);
    const std::vector<std::string> unlit = RecordFrame(false);
    EXPECT_EQ(CountDraws(unlit), 1);
    EXPECT_EQ(lightWrites(unlit), 0) << "the next frame draws with the binary's own effect";
    EXPECT_EQ(WithoutStates(RecordFrame(false)), WithoutStates(unlit)) << "and so do the frames after";

    slot->mEffectVariance = ULong32(0u);
    EXPECT_EQ(WithoutStates(RecordFrame(false)), WithoutStates(lit)) << "its own identity again";
    EXPECT_EQ(RecordFrame(false), lit);
}

// The lit effect takes the texture transform as two vertex constants from register 4: the first
// row holds the u and v scales with the shears between them (u' = su u + shu v), the second the
// offsets then (1, 1). Each way a texture instance's transform is written (through its setter, a
// field written in place as the animation and the tests write them) reaches the very next
// frame's constants, undoing it brings the steady frames back, and a steady frame refills no
// textures block.
TEST_F(LitSceneGolden, EveryWriteOfATextureTransformReachesTheNextFrame) {
    RenderObject_Mesh *object = OpenLampLitCrate();
    ASSERT_TRUE(object != nullptr && object->mTextureInstances.GetSize() == 1);
    RenderObject_Mesh::TextureInstance &texture = object->mTextureInstances[0];

    auto transformLine = [](const std::vector<std::string> &lines) {
        for (const std::string &line : lines)
            if (line.rfind("SetVertexShaderConstantF(4,", 0) == 0)
                return line;
        return std::string();
    };
    RecordFrame(false);
    const std::vector<std::string> first = RecordFrame(false);
    ASSERT_EQ(transformLine(first), "SetVertexShaderConstantF(4, {1,0,0,1,0,0,1,1}, 2) -> D3D_OK");
    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    const RenderObject_Mesh::DrawCounters before = counters;
    EXPECT_EQ(RecordFrame(false), first) << "a steady frame";
    EXPECT_EQ(counters.mSetBlocks - before.mSetBlocks, 0) << "no textures block refilled";

    struct Case {
        const char *what;
        std::function<void(float)> write;
        float value, undone;
        const char *rows;
    };
    const std::vector<Case> cases = {
        {"the u scale written in place", [&](float v) { texture.mScaleU = v; }, 2.0f, 1.0f, "2,0,0,1,0,0,1,1"},
        {"the v scale written in place", [&](float v) { texture.mScaleV = v; }, 0.5f, 1.0f, "1,0,0,0.5,0,0,1,1"},
        {"the v offset written in place", [&](float v) { texture.mOffsetV = v; }, 0.25f, 0.0f, "1,0,0,1,0,0.25,1,1"},
        {"the u shear through its setter", [&](float v) { texture.SetShearU(v); }, 0.5f, 0.0f, "1,0,0.5,1,0,0,1,1"},
        {"the v shear through its setter", [&](float v) { texture.SetShearV(v); }, 0.5f, 0.0f, "1,0.5,0,1,0,0,1,1"},
    };
    for (const Case &c : cases) {
        c.write(c.value);
        const std::vector<std::string> changed = RecordFrame(false);
        EXPECT_EQ(transformLine(changed), std::string("SetVertexShaderConstantF(4, {") + c.rows + "}, 2) -> D3D_OK")
            << c.what;
        EXPECT_EQ(RecordFrame(false), changed) << c.what << ", the frames after";
        c.write(c.undone);
        EXPECT_EQ(transformLine(RecordFrame(false)), transformLine(first)) << c.what << ", undone";
        EXPECT_EQ(RecordFrame(false), first) << c.what << ", undone, the frames after";
    }
}

TEST_F(LitSceneGolden, ATwoBoneBarIsPosedByItsSkeletonInstance) {
    const uint32_t arm[1] = {kArmTexel};
    WriteTexture("arm.d3dtx", 1, arm);
    WriteMesh(BarSource(), "arm.d3dmesh");
    // Lit by a sun straight along +z (facing the bar's normal -z): texel x (ambient + sun).
    static const float kFrontSun[3] = {0.6f, 0.6f, 0.6f};
    Entry sun = Sun(kFrontSun);
    sun.turn = Quaternion::Identity();
    Scene *scene = OpenYard(
        [](PropertySet &set) {
            set.SetKeyValue<Color>(Symbol("Ambient Color"), Color(kAmbient[0], kAmbient[1], kAmbient[2], 1.0f));
        },
        {CameraEntry(glm::vec3(1, 0.5f, -4), 0.0f), sun, Mesh("arm", glm::vec3(0, 0, 0), false, false)});
    ASSERT_NE(scene, nullptr);
    Agent *agent = Agent::FindAgent(Symbol("arm"));
    ASSERT_NE(agent, nullptr);
    auto *object = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->mhD3DMesh.GetObject(), nullptr);
    EXPECT_TRUE(object->mhD3DMesh.GetObject()->mbDeformable);

    // The skeleton instance on the agent: two bones under an unmoved root, the second bound at
    // (1, 0, 0) and turned there by 90 degrees about z.
    ASSERT_NE(PoseBar(agent), nullptr);

    const Image image = Draw(false);
    ASSERT_EQ(image.width, static_cast<UINT>(kWidth));

    // Where glm puts each blended vertex: bone 0 stays, bone 1 turns 90 degrees about z around
    // (1, 0, 0); each vertex takes the two by its weights.
    const glm::mat4 bone1 = glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)) *
                            glm::mat4_cast(glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1))) *
                            glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0));
    std::vector<glm::vec2> screen;
    for (const BarVertex &v : kBar) {
        const glm::vec4 p(v.x, v.y, 0.0f, 1.0f);
        const glm::vec4 skinned = v.w0 * p + v.w1 * (bone1 * p);
        screen.push_back(Screen(glm::vec3(skinned)));
    }
    // Inside: texel x (ambient + sun), the sun straight onto the bar's faces (their normal turns
    // about z, staying -z).
    std::array<double, 3> front{};
    for (int c = 0; c < 3; ++c)
        front[c] = Channels(kArmTexel)[c] * (kAmbient[c] + kFrontSun[c]);
    const std::array<int, 3> inside = Bytes(front);
    int in = 0, out = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const glm::vec2 p(x, y);
            float best = -1e9f;
            for (const auto &t : kBarTriangles)
                best = std::max(best, InsideDistance(p, {screen[t[0]], screen[t[1]], screen[t[2]]}));
            if (best >= 1.5f) {
                ++in;
                ExpectPixel(image, p, inside, 3, "inside the posed bar");
            } else if (best <= -1.5f) {
                ++out;
                ExpectPixel(image, p, Background(), 1, "outside the posed bar");
            }
        }
    EXPECT_GT(in, 300);
    EXPECT_GT(out, 20000);
    // The turned bone's end, (1, 0.9) in the world, is drawn; where the unturned bar would reach,
    // (1.9, 0), is not.
    ExpectPixel(image, Screen(glm::vec3(1.0f, 0.9f, 0.0f)), inside, 3, "the turned end");
    ExpectPixel(image, Screen(glm::vec3(1.9f, 0.0f, 0.0f)), Background(), 1, "where the bar lay");
    EXPECT_TRUE(MatchesGolden(image, "skinned_bar_posed"));
}

class ShadowSceneGolden : public LitSceneGolden {
protected:
    Scene *OpenShadowYard(const std::vector<Entry> &more = {}) {
        WriteTexture("crate.d3dtx", 4, CrateTexels().data());
        WriteMesh(kCrateSource, "crate.d3dmesh");
        const uint32_t ground[1] = {kGroundTexel};
        WriteTexture("ground.d3dtx", 1, ground);
        WriteMesh(kGroundSource, "ground.d3dmesh");
        // The shadow light stands where the lamp does; it lights nothing itself.
        Entry shadow{"shadow_lamp", "module_light.prop", kLampAt, Quaternion::Identity(), [](PropertySet &set) {
                         set.SetKeyValue<LightType>(Symbol("Light Type"), LightType{LightType::ePointShadows});
                     }};
        return OpenYard(
            [](PropertySet &set) {
                set.SetKeyValue<Color>(Symbol("Ambient Color"), Color(kAmbient[0], kAmbient[1], kAmbient[2], 1.0f));
                set.SetKeyValue<Color>(Symbol("Shadow Color"),
                                       Color(kShadowColor[0], kShadowColor[1], kShadowColor[2], 1.0f));
                set.SetKeyValue<bool>(Symbol("After Effects Enabled"), true);
                set.SetKeyValue<bool>(Symbol("FX Levels Enabled"), true);
                set.SetKeyValue<float>(Symbol("FX Levels Black Point"), 0.0f);
                set.SetKeyValue<float>(Symbol("FX Levels White Point"), 1.0f);
                set.SetKeyValue<float>(Symbol("FX Levels Intensity"), 1.0f);
                for (const char *key : {"FX Levels Saturation R", "FX Levels Saturation G", "FX Levels Saturation B",
                                        "FX Levels Saturation RGB"})
                    set.SetKeyValue<float>(Symbol(key), 1.0f);
            },
            [&] {
                std::vector<Entry> entries = {CameraEntry(glm::vec3(0, 2.5f, -4), kCameraTurn), Lamp(),
                                              Sun(kSunColor), shadow, Mesh("crate", kCrateAt, true, false),
                                              Mesh("ground", glm::vec3(0, 0, 0), false, true)};
                entries.insert(entries.end(), more.begin(), more.end());
                return entries;
            }());
    }

    // The crate's shadow on the ground: its corners carried along the line from the light to the
    // crate's centre (the shadow camera's direction) down to y = 0, as a polygon in (x, z).
    static std::vector<glm::vec2> ShadowOnGround() {
        const glm::vec3 d = glm::normalize(kCrateAt - kLampAt);
        std::vector<glm::vec2> points;
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner = kCrateAt + glm::vec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
            const glm::vec3 down = corner - d * (corner.y / d.y);
            points.emplace_back(down.x, down.z);
        }
        return Hull(points);
    }
    // The crate's outline on the screen.
    std::vector<glm::vec2> CrateOnScreen() {
        std::vector<glm::vec2> points;
        for (int i = 0; i < 8; ++i)
            points.push_back(
                Screen(kCrateAt + glm::vec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f)));
        return Hull(points);
    }
};

TEST_F(ShadowSceneGolden, ACrateCastsAPointLightShadowOnTheGroundAndTheLevelsTakeTheFrame) {
    Scene *scene = OpenShadowYard();
    ASSERT_NE(scene, nullptr);

    // The receivers' shadow passes are drawn by the full driver's scene stage (the simple driver's
    // main bucket draws passes 0, 3 and 10 only): the frame goes through the levels, at first
    // with black 0 and white 1, which keep every colour.
    const Image frame = Draw(true);
    ASSERT_EQ(frame.width, static_cast<UINT>(kWidth));
    // One map for the one caster, from the light's first shadow camera, placed as the shadow pass
    // places it: with a = the crate's bounding radius (mesh-tool's; scale 1), at the sphere's centre
    // less 1.1 a along the direction from the light to the centre, facing along it.
    Agent *shadowAgent = Agent::FindAgent(Symbol("shadow_lamp"));
    ASSERT_NE(shadowAgent, nullptr);
    LightInstance *light = shadowAgent->mpNode->GetObjData<LightInstance>(Symbol(), false);
    ASSERT_NE(light, nullptr);
    Camera *shadowCamera = light->GetShadowCamera(0);
    ASSERT_NE(shadowCamera, nullptr);
    EXPECT_EQ(light->GetShadowCamera(1), nullptr);
    Agent *crateAgent = Agent::FindAgent(Symbol("crate"));
    ASSERT_NE(crateAgent, nullptr);
    const D3DMesh *crateMesh = crateAgent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false)->mhD3DMesh.GetObject();
    ASSERT_NE(crateMesh, nullptr);
    const Vector3 &c = crateMesh->mBoundingSphere.mCenter;
    const glm::vec3 centre = kCrateAt + glm::vec3(c.x, c.y, c.z);
    const float a = std::max(crateMesh->mBoundingSphere.mRadius, 0.005f);
    const glm::vec3 along = glm::normalize(centre - kLampAt);
    const glm::vec3 placed = centre - 1.1f * a * along;
    ASSERT_NE(shadowCamera->GetAgent(), nullptr);
    const Vector3 at = shadowCamera->GetAgent()->GetWorldPosition();
    EXPECT_NEAR(at.x, placed.x, 1e-4f);
    EXPECT_NEAR(at.y, placed.y, 1e-4f);
    EXPECT_NEAR(at.z, placed.z, 1e-4f);
    const Vector3 facing = shadowCamera->GetAgent()->GetWorldQuaternion() * Vector3(0, 0, 1);
    EXPECT_NEAR(facing.x, along.x, 1e-4f);
    EXPECT_NEAR(facing.y, along.y, 1e-4f);
    EXPECT_NEAR(facing.z, along.z, 1e-4f);

    // Ground points on a grid: inside the shadow (a margin from its edge), the lit ground times the
    // shadow colour; outside it, the lit ground. Points behind the crate on the screen are skipped.
    const std::vector<glm::vec2> shadow = ShadowOnGround();
    const std::vector<glm::vec2> crate = CrateOnScreen();
    int shaded = 0, lit = 0;
    for (int row = 0; row <= 40; ++row)
        for (int column = 0; column <= 40; ++column) {
            const float x = -2.5f + 0.125f * column, z = -2.5f + 0.125f * row;
            const glm::vec3 at(x, 0.0f, z);
            const glm::vec2 pixel = Screen(at);
            if (pixel.x < 2 || pixel.x > kWidth - 3 || pixel.y < 2 || pixel.y > kHeight - 3 ||
                InsideDistance(pixel, crate) > -3.0f)
                continue;
            const float inside = InsideDistance(glm::vec2(x, z), shadow);
            std::array<double, 3> colour = Lit(kGroundTexel, at, glm::vec3(0, 1, 0));
            if (inside > 0.1f) {
                for (int c = 0; c < 3; ++c)
                    colour[c] *= kShadowColor[c];
                ++shaded;
            } else if (inside < -0.1f) {
                ++lit;
            } else {
                continue;
            }
            ExpectPixel(frame, pixel, Bytes(colour), 3, inside > 0 ? "in the shadow" : "in the light");
        }
    EXPECT_GT(shaded, 25);
    EXPECT_GT(lit, 400);
    EXPECT_TRUE(MatchesGolden(frame, "crate_point_light_shadow"));

    // The same frame through the levels with black and white moved: (c - black) / (white - black),
    // kept within 0..1.
    Agent *own = Agent::FindAgent(Symbol("yard.scene"));
    ASSERT_NE(own, nullptr);
    own->GetProperties()->SetKeyValue<float>(Symbol("FX Levels Black Point"), kLevelsBlack);
    own->GetProperties()->SetKeyValue<float>(Symbol("FX Levels White Point"), kLevelsWhite);
    PropertySet::ProcessModifiedSets();
    const Image leveled = Draw(true);
    ASSERT_EQ(leveled.width, static_cast<UINT>(kWidth));
    int compared = 0;
    for (int y = 1; y < kHeight; y += 7)
        for (int x = 1; x < kWidth; x += 7) {
            const uint8_t *p = frame.At(static_cast<UINT>(x), static_cast<UINT>(y));
            std::array<double, 3> expected{};
            for (int c = 0; c < 3; ++c)
                expected[c] = std::clamp((p[c] / 255.0 - kLevelsBlack) / (kLevelsWhite - kLevelsBlack), 0.0, 1.0);
            ExpectPixel(leveled, glm::vec2(x, y), Bytes(expected), 2, "levelled");
            ++compared;
        }
    EXPECT_GT(compared, 900);
    EXPECT_TRUE(MatchesGolden(leveled, "crate_point_light_shadow_levels"));
}

// The sets whose blocks are their own keep them from frame to frame too: a skinned bar, a bar whose
// set hangs rigidly on one bone, a camera-facing sign and the ground receiving the crate's
// shadow. A steady frame issues the same calls and builds no block and no instance beyond those of
// the caster's second draw of the frame (which takes fresh blocks from the frame heap); a turned
// joint of either bar, a moved or re-moded sign, a moved shadow light and a ground that stops
// receiving reach the very next frame's calls, and undoing them brings the first frame's back.
TEST_F(ShadowSceneGolden, KeptSetBlocksFollowPosesFacingAndShadowsToTheNextFrame) {
    const uint32_t armTexel[1] = {kArmTexel};
    WriteTexture("arm.d3dtx", 1, armTexel);
    WriteMesh(BarSource(), "arm.d3dmesh");
    std::string rigidSource = BarSource();
    const std::string skinnedSet = "set 0 Normal 0\n";
    ASSERT_NE(rigidSource.find(skinnedSet), std::string::npos);
    rigidSource.replace(rigidSource.find(skinnedSet), skinnedSet.size(), "rigid\nset 0 Normal 0 1\n");
    rigidSource.replace(rigidSource.find("arm.d3dmesh"), 11, "rig.d3dmesh");
    WriteMesh(rigidSource, "rig.d3dmesh");
    std::string signSource = kGroundSource;
    signSource.replace(signSource.find("ground.d3dmesh"), 14, "sign.d3dmesh");
    WriteMesh(signSource, "sign.d3dmesh");
    Scene *scene = OpenShadowYard({Mesh("arm", glm::vec3(-1.5f, 0.5f, -1.0f), false, false),
                                   Mesh("rig", glm::vec3(0.5f, 1.5f, -1.0f), false, false),
                                   Mesh("sign", glm::vec3(1.5f, 1.0f, 1.0f), false, false)});
    ASSERT_NE(scene, nullptr);
    Agent *arm = Agent::FindAgent(Symbol("arm"));
    Agent *rig = Agent::FindAgent(Symbol("rig"));
    Agent *signAgent = Agent::FindAgent(Symbol("sign"));
    Agent *ground = Agent::FindAgent(Symbol("ground"));
    Agent *shadowLamp = Agent::FindAgent(Symbol("shadow_lamp"));
    ASSERT_TRUE(arm != nullptr && rig != nullptr && signAgent != nullptr && ground != nullptr && shadowLamp != nullptr);
    SkeletonInstance *armPose = PoseBar(arm);
    SkeletonInstance *rigPose = PoseBar(rig);
    ASSERT_TRUE(armPose != nullptr && rigPose != nullptr);
    auto meshOf = [](Agent *agent) {
        auto *object = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
        return object != nullptr ? object->mhD3DMesh.GetObject() : nullptr;
    };
    D3DMesh *armMesh = meshOf(arm);
    D3DMesh *rigMesh = meshOf(rig);
    D3DMesh *signMesh = meshOf(signAgent);
    ASSERT_TRUE(armMesh != nullptr && rigMesh != nullptr && signMesh != nullptr);
    EXPECT_TRUE(armMesh->mbDeformable);
    ASSERT_NE(rigMesh->mFlags.mFlags & D3DMesh::eRigidBones, 0u);
    ASSERT_EQ(rigMesh->mTriangleSets.GetSize(), 1);
    EXPECT_EQ(rigMesh->mTriangleSets[0].mBoneMatrixIndex, 1);
    ASSERT_EQ(signMesh->mTriangleSets.GetSize(), 1);
    D3DMesh::TriangleSet &signSet = signMesh->mTriangleSets[0];
    signSet.mbCameraFacing = true;
    signSet.mCameraFacingType = 0;

    // The crate alone first: drawn into the shadow map, then by the eye camera with fresh blocks
    // from the frame heap, so what its second draw builds is built again in every frame.
    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    Agent *others[] = {ground, arm, rig, signAgent};
    for (Agent *agent : others)
        agent->SetHidden(true);
    RecordFrame(true);
    RecordFrame(true);
    const RenderObject_Mesh::DrawCounters alone = counters;
    RecordFrame(true);
    const int64_t casterBuilds = counters.mInstanceBuilds - alone.mInstanceBuilds;
    const int64_t casterFills = counters.mMatrixFills - alone.mMatrixFills;
    for (Agent *agent : others)
        agent->SetHidden(false);

    RecordFrame(true);
    const std::vector<std::string> first = RecordFrame(true);
    ASSERT_GE(CountDraws(first), 5) << "the crate, the ground, the two bars and the sign";

    const RenderObject_Mesh::DrawCounters before = counters;
    EXPECT_EQ(RecordFrame(true), first) << "a steady frame";
    EXPECT_EQ(counters.mInstanceBuilds - before.mInstanceBuilds, casterBuilds) << "no other instance rebuilt";
    EXPECT_EQ(counters.mSetBlocks - before.mSetBlocks, 0) << "no set block refilled";
    EXPECT_EQ(counters.mMatrixFills - before.mMatrixFills, casterFills) << "no other matrices block refilled";
    EXPECT_GT(counters.mInstances - before.mInstances, 0);

    auto turnJoint = [](SkeletonInstance *pose, float angle) {
        SklNodeData *lower = pose->FindNode(Symbol("lower"));
        ASSERT_TRUE(lower != nullptr && lower->mNode);
        lower->mNode->mLocal.mRot = Quaternion(Vector3(0, 0, 1), angle);
        lower->mNode->InvalidateGlobalTransform();
    };
    auto moveNode = [](Agent *agent, const Vector3 &by) {
        agent->mpNode->mLocal.mTrans = agent->mpNode->mLocal.mTrans + by;
        agent->mpNode->InvalidateGlobalTransform();
    };
    auto receive = [ground](bool on) {
        ground->GetProperties()->SetKeyValue<bool>(Symbol("Receive Shadows"), on);
        PropertySet::ProcessModifiedSets();
    };
    const std::vector<ChangeCase> cases = {
        {"a turned joint of the skinned bar", [&] { turnJoint(armPose, 0.7f); },
         [&] { turnJoint(armPose, 1.5707964f); }},
        {"a turned joint of the rigid bar", [&] { turnJoint(rigPose, 0.7f); }, [&] { turnJoint(rigPose, 1.5707964f); }},
        {"a moved sign", [&] { moveNode(signAgent, Vector3(0.25f, 0, 0)); },
         [&] { moveNode(signAgent, Vector3(-0.25f, 0, 0)); }},
        {"a sign turning about y only", [&] { signSet.mCameraFacingType = 1; }, [&] { signSet.mCameraFacingType = 0; }},
        {"a moved shadow light", [&] { moveNode(shadowLamp, Vector3(0.5f, 0, 0)); },
         [&] { moveNode(shadowLamp, Vector3(-0.5f, 0, 0)); }},
        {"a ground receiving no shadows", [&] { receive(false); }, [&] { receive(true); }},
    };
    ExpectEveryChangeInTheNextFrame(first, cases, true);
}

// The shadow camera is placed anew each frame, at the same place while nothing moves: a steady
// shadowed frame then keeps its number, so the caster's draw into the shadow map keeps the
// matrices it was made with. (The caster is drawn twice a frame: its first draw, into the shadow
// map, has the object's kept blocks; the eye camera's draw after it takes fresh ones from the
// frame heap, one matrices fill a frame.) A moved shadow light, eye camera or caster still reaches
// the very next frame's calls; the shadow camera's number moves with the light and the caster only.
TEST_F(ShadowSceneGolden, ASteadyShadowedFrameRefillsNoShadowMapMatrices) {
    ASSERT_NE(OpenShadowYard(), nullptr);
    Agent *shadowLamp = Agent::FindAgent(Symbol("shadow_lamp"));
    Agent *eye = Agent::FindAgent(Symbol("cam"));
    Agent *crate = Agent::FindAgent(Symbol("crate"));
    ASSERT_TRUE(shadowLamp != nullptr && eye != nullptr && crate != nullptr);
    LightInstance *light = shadowLamp->mpNode->GetObjData<LightInstance>(Symbol(), false);
    ASSERT_NE(light, nullptr);
    constexpr int64_t kEyeDrawFills = 1;

    RecordFrame(true);
    const std::vector<std::string> first = RecordFrame(true);
    ASSERT_GE(CountDraws(first), 3) << "the crate into the shadow map, the crate and the ground";
    Camera *shadowCamera = light->GetShadowCamera(0);
    ASSERT_NE(shadowCamera, nullptr);
    const uint64_t steadyCount = shadowCamera->GetChangeCount();

    RenderObject_Mesh::DrawCounters &counters = RenderObject_Mesh::GetDrawCounters();
    // The matrices blocks one frame fills, and whether its calls are the first frame's.
    auto fillsOfAFrame = [&](const char *what) {
        const int64_t fills = counters.mMatrixFills;
        EXPECT_EQ(RecordFrame(true), first) << what;
        return counters.mMatrixFills - fills;
    };
    const int64_t instances = counters.mInstances;
    EXPECT_EQ(fillsOfAFrame("a steady frame"), kEyeDrawFills) << "the shadow map's matrices kept";
    EXPECT_EQ(fillsOfAFrame("a steady frame"), kEyeDrawFills) << "the shadow map's matrices kept";
    EXPECT_EQ(shadowCamera->GetChangeCount(), steadyCount) << "the shadow camera holds what it held";
    EXPECT_GT(counters.mInstances - instances, 0);

    // Each move, in the frame right after it, then undone.
    struct Move {
        const char *what;
        Agent *agent;
        Vector3 by;
        bool reframesShadow;
    };
    const Move moves[] = {{"a moved shadow light", shadowLamp, Vector3(0.5f, 0, 0), true},
                          {"a moved eye camera", eye, Vector3(0, 0.5f, 0), false},
                          {"a moved caster", crate, Vector3(0.25f, 0, 0), true}};
    auto move = [](Agent *agent, const Vector3 &by) {
        agent->mpNode->mLocal.mTrans = agent->mpNode->mLocal.mTrans + by;
        agent->mpNode->InvalidateGlobalTransform();
    };
    std::vector<ChangeCase> cases;
    for (const Move &m : moves) {
        const uint64_t held = shadowCamera->GetChangeCount();
        move(m.agent, m.by);
        const int64_t fills = counters.mMatrixFills;
        EXPECT_NE(RecordFrame(true), first) << m.what;
        EXPECT_GT(counters.mMatrixFills - fills, kEyeDrawFills) << m.what;
        EXPECT_EQ(shadowCamera->GetChangeCount() != held, m.reframesShadow) << m.what;
        move(m.agent, -m.by);
        RecordFrame(true);
        const uint64_t back = shadowCamera->GetChangeCount();
        EXPECT_EQ(back != held, m.reframesShadow) << m.what << ", undone";
        EXPECT_EQ(fillsOfAFrame("undone"), kEyeDrawFills) << m.what << ", undone, then steady";
        EXPECT_EQ(shadowCamera->GetChangeCount(), back) << m.what << ", undone, then steady";
        cases.push_back({m.what, [=] { move(m.agent, m.by); }, [=] { move(m.agent, -m.by); }});
    }
    ExpectEveryChangeInTheNextFrame(first, cases, true);
}

} // namespace

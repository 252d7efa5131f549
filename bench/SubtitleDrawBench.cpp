// A full screen of subtitles drawn on the call recorder (CPU only), beside the same draws issued on
// the effect layer by hand:
// - BM_SubtitleDrawFrame: one frame of 24 text objects on agents of a scene (two lines of 60
//   characters each, centred, shadow on, a font of 256 glyphs on one page, a 1280 x 720 window):
//   every object's Render into the submission-order pass (the layout check, the anchor on the
//   screen, the shadow's and the text's batch), the pass sorted and drawn, the manager emptied and
//   the frame heap reset. Counters: batches per frame (48: one per object, page and pass), and the
//   glyph buffers' writes per steady frame (goal 0: the layout runs only on a change).
// - BM_SubtitleDrawByHand, the anchor: the batches one frame made, kept, issued on the effect
//   layer directly: the effect begun once, its pass, one indexed draw per batch.
// The goal: at most 1.3 times the anchor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "GameApp/Window/GameWindow.h"
#include "Language/Font.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInst.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"

namespace {

constexpr int kSubtitles = 24;
constexpr int kLineLength = 60;
constexpr int32_t kTextEffectType = 6;
constexpr uint32_t kTextMask = 1u << 10;

// A window for the draw to know the game runs in (no real window).
class BenchWindow : public GameWindow {
public:
    BenchWindow() : GameWindow(this) { mClientRect = WindowRect{0, 0, 1280, 720}; }
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
};

// The text effect: positions by the world-view-projection matrix, the page's texels tinted by the
// material colour.
std::string Manifest() {
    return "effect " + std::to_string(kTextEffectType) +
           "\ntechnique 0\npass\nstreams 0x3\n"
           "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
           "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\nmov o1, v1\nend\n"
           "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmul oC0, r0, c0\nend\n"
           "vertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\npixel Sampler_sDiffuseMap 0\n";
}

struct SubtitleWorld {
    BenchDataFolder data;
    std::unique_ptr<BenchWindow> window;
    Scene *scene = nullptr;
    std::unique_ptr<Camera> camera = std::make_unique<Camera>();
    std::vector<RenderObject_Text *> texts;
    K7RenderInstManager manager;
    bool ok = false;

    SubtitleWorld() {
        if (!StartBenchDevice(D3D9BackendKind::Recorder, 1280.0f, 720.0f) || !data.Mount(Manifest()))
            return;
        InstallSceneSubsystem();
        InitModulePropertySets();
        window = std::make_unique<BenchWindow>();
        ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
        const Handle<K7EffectBinary> effect = K7EffectManager::GetEffectVariant(kTextEffectType, 0, 0);
        if (effect.GetObject() == nullptr || effect.GetObject()->GetEffect() == nullptr)
            return;

        // A font of 256 glyphs in a 16 x 16 grid on one 256 x 512 page.
        auto *font = new Font();
        font->mHeight = 32.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            const float left = static_cast<float>(code % 16) / 16.0f;
            g.mGlyph = {left, left + 1.0f / 16.0f, static_cast<float>(code / 16) / 16.0f,
                        static_cast<float>(code / 16 + 1) / 16.0f};
            g.mWidth = code == ' ' ? 8.0f : 12.0f + static_cast<float>(code % 5);
            g.mHeight = 32.0f;
            font->mGlyphInfo.Add(g);
        }
        font->mTexturePages.Add(K7Texture());
        font->mTexturePages[0].Create(256, 512, true, false);
        cache->AddCachedObject(String("bench.font"), font);

        auto *made = new Scene();
        made->mName = "subtitles.scene";
        made->AddAgent(String("eye"), Handle<PropertySet>())
            ->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, -10));
        for (int i = 0; i < kSubtitles; ++i)
            made->AddAgent(String(("speaker_" + std::to_string(i)).c_str()), Handle<PropertySet>())
                ->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(),
                                                        Vector3(float(i % 4) - 1.5f, float(i / 4) * 0.6f - 1.5f, 0));
        cache->AddCachedObject(String("subtitles.scene"), made);
        scene = made;
        scene->Initialize();
        camera->SetAgent(Agent::FindAgent(Symbol("eye")));
        scene->PushCamera(camera.get());
        if (scene->GetActiveCamera() != camera.get())
            return;

        TextAlignmentType centred;
        centred.mAlignmentType = TextAlignmentType::eCentered;
        for (int i = 0; i < kSubtitles; ++i) {
            Agent *agent = Agent::FindAgent(Symbol(("speaker_" + std::to_string(i)).c_str()));
            if (agent == nullptr)
                return;
            auto *text = new RenderObject_Text(nullptr);
            text->mpAgent = agent;
            agent->mpNode->AddObjData(text, Symbol("bench text"));
            text->SetFont(Handle<Font>(String("bench.font")));
            text->SetAlignmentHorizontal(centred);
            text->SetMaxLines(0);
            text->SetShadowHeight(2.0f);
            text->SetReferenceScreenSize(Vector2(1280.0f, 720.0f));
            std::string line;
            for (int row = 0; row < 2; ++row) {
                for (int c = 0; c < kLineLength; ++c)
                    line.push_back(c % 7 == 6 ? ' ' : static_cast<char>('a' + (i + row * 3 + c) % 26));
                if (row == 0)
                    line.push_back('\n');
            }
            text->SetText(String(line.c_str()));
            texts.push_back(text);
        }
        RenderFrameHeap::Get().SetPageSize(1 << 20);
        ok = true;
    }

    ~SubtitleWorld() {
        for (RenderObject_Text *text : texts)
            if (Agent *agent = text->GetAgent())
                agent->mpNode->RemoveObjData<RenderObject_Text>(Symbol("bench text"));
        texts.clear();
        manager.ClearAll();
        RenderFrameHeap::Get().FreeAll();
        if (scene != nullptr)
            scene->PopCamera(camera.get());
        camera.reset();
        Scene::ShutdownAll();
        window.reset();
        ReleaseModulePropertySets();
        RenderDevice::Shutdown();
        K7EffectManager::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    void Submit() {
        const RenderObjectContext context{&manager, kTextMask, camera.get(), nullptr, false};
        for (RenderObject_Text *text : texts)
            text->Render(context);
    }
    void Frame() {
        Submit();
        manager.SortPasses(kTextMask);
        RenderDevice::BeginScene();
        manager.DrawPasses(kTextMask);
        RenderDevice::EndScene();
        manager.ClearAll();
        RenderFrameHeap::Reset();
    }
};

void BM_SubtitleDrawFrame(benchmark::State &state) {
    SubtitleWorld world;
    if (!world.ok) {
        state.SkipWithError("the subtitles could not be made");
        return;
    }
    world.Frame();
    world.Frame();
    RenderObject_Text::Counters &counters = RenderObject_Text::GetCounters();
    const RenderObject_Text::Counters before = counters;
    for (auto _ : state)
        world.Frame();
    const double frames = double(state.iterations());
    state.counters["batches"] = double(counters.mBatches - before.mBatches) / frames;
    state.counters["buffer_writes"] = double(counters.mBufferWrites - before.mBufferWrites) / frames;
    state.counters["layouts"] = double(counters.mLayouts - before.mLayouts) / frames;
    SetAnchor(state, "BM_SubtitleDrawByHand");
}
BENCHMARK(BM_SubtitleDrawFrame)->Unit(benchmark::kMicrosecond);

void BM_SubtitleDrawByHand(benchmark::State &state) {
    SubtitleWorld world;
    if (!world.ok) {
        state.SkipWithError("the subtitles could not be made");
        return;
    }
    world.Frame();
    // One frame's batches, in their order, kept (the frame heap is not reset while they are used).
    world.Submit();
    world.manager.SortPasses(kTextMask);
    std::vector<K7RenderInst *> draws;
    const int32_t pass = K7RenderInstManager::kSubmissionOrderPass;
    if (K7RenderInst *const *sorted = world.manager.GetSortedPass(pass))
        for (int i = 0; i < world.manager.GetPassCount(pass); ++i)
            draws.push_back(sorted[i]);
    K7Effect *effect = draws.empty() ? nullptr : draws[0]->mpEffect;
    if (effect == nullptr) {
        state.SkipWithError("no batches");
        return;
    }
    auto frame = [&] {
        RenderDevice::BeginScene();
        const int passes = effect->BeginCurrentTechnique();
        for (int p = 0; p < passes; ++p) {
            effect->BeginPass(p);
            for (K7RenderInst *draw : draws)
                effect->Draw(*draw);
            effect->EndPassAndResetParameters();
        }
        effect->EndTechnique();
        RenderDevice::EndScene();
    };
    frame();
    for (auto _ : state)
        frame();
    state.counters["batches"] = double(draws.size());
    world.manager.ClearAll();
}
BENCHMARK(BM_SubtitleDrawByHand)->Unit(benchmark::kMicrosecond);

} // namespace

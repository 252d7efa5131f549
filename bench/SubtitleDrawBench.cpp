// A full screen of subtitles drawn on the call recorder (CPU only), beside the same draws issued on
// the effect layer by hand:
// - BM_SubtitleDrawFrame: one frame of 24 text objects on agents of a scene (two lines of 60
//   characters each, centred, shadow on, a font of 256 glyphs on one page, a 1280 x 720 window):
//   every object's Render into the submission-order pass (the layout check, the anchor on the
//   screen, the shadow's and the text's batch), the pass sorted and drawn, the manager emptied and
//   the frame heap reset. Counters: batches per frame (48: one per object, page and pass), the
//   glyph buffers' writes per steady frame (goal 0: the layout runs only on a change), and the
//   parameter blocks rehashed, effect lookups and screen cameras worked out per steady frame (goal
//   0 each: the text object keeps them while nothing they depend on changes).
// - BM_SubtitleDrawByHand, the anchor: the batches one frame made, kept, issued on the effect
//   layer directly: the effect begun once, its pass, one indexed draw per batch.
// The goal: at most 1.3 times the anchor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RecorderSceneBench.h"
#include "Language/Font.h"
#include "Render/Device/K7Texture.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Node.h"

namespace {

constexpr int kSubtitles = 24;
constexpr int kLineLength = 60;
constexpr int32_t kTextEffectType = 6;
constexpr uint32_t kTextMask = 1u << 10;

// The text effect: positions by the world-view-projection matrix, the page's texels tinted by the
// material colour.
std::string Manifest() {
    return RecorderBenchManifest(kTextEffectType, "mul oC0, r0, c0",
                                 "pixel sMaterialDiffuseColor 0\npixel Sampler_sDiffuseMap 0\n");
}

struct SubtitleWorld : RecorderSceneBench {
    std::vector<RenderObject_Text *> texts;
    bool ok = false;

    SubtitleWorld() {
        if (!Start([] { return Manifest(); }))
            return;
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
        if (!PushCamera())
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
        Stop();
    }

    void Submit() {
        const RenderObjectContext context{&manager, kTextMask, camera.get(), nullptr, false};
        for (RenderObject_Text *text : texts)
            text->Render(context);
    }
    void Frame() {
        RecorderSceneBench::Frame(kTextMask, [this] { Submit(); });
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
    // What a steady frame keeps from the last (goal 0 each): parameter blocks rehashed, effect
    // lookups, screen cameras worked out.
    state.counters["block_hashes"] = double(counters.mBlockHashes - before.mBlockHashes) / frames;
    state.counters["effect_lookups"] = double(counters.mEffectLookups - before.mEffectLookups) / frames;
    state.counters["screen_refreshes"] = double(counters.mScreenRefreshes - before.mScreenRefreshes) / frames;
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
    // One frame's batches (all in the submission-order pass, one effect), in their order, kept.
    const std::vector<K7RenderInst *> draws = world.KeepBatches(kTextMask, [&world] { world.Submit(); });
    if (draws.empty() || draws[0]->mpEffect == nullptr) {
        state.SkipWithError("no batches");
        return;
    }
    DrawBatchesByHand(draws);
    for (auto _ : state)
        DrawBatchesByHand(draws);
    state.counters["batches"] = double(draws.size());
    world.manager.ClearAll();
}
BENCHMARK(BM_SubtitleDrawByHand)->Unit(benchmark::kMicrosecond);

} // namespace

// ShaderAdjustAlphaBuffer and ShaderGetAverageAlphaBuffer in a script state, on an agent standing
// at (10, 0, 0) whose mesh has three vertices on its x axis at 0, 1 and 3: the world position is
// brought into the agent's frame, the alpha buffer is made on the first call from the mesh's own
// alpha (opaque without one), and agents without a mesh object answer the default.
// Expected alphas follow alpha + (1 - d / r)^2 x amount, clamped to [0, 1], worked out by hand.
#include "tests/Scene/CameraTestSupport.h"

#include <cstring>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/Manager/ScriptRunSupport.h"

using namespace camera_test;

namespace {

class ShaderScripts : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::Recorder;
        configuration.recorder = &mRecorder;
        D3D9SetConfiguration(configuration);
        RenderDevice::GetState().mbWindowed = true;
        RenderDevice::GetState().mWindowSize = Vector2(64.0f, 64.0f);
        ASSERT_TRUE(RenderDevice::Create(nullptr));

        SetAgentModuleAttach(AgentModule::eRenderable, &RenderObject_Mesh::Attach);
        ASSERT_TRUE(RenderObject_Mesh::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        auto *mesh = new D3DMesh();
        mesh->mName = "strip";
        mesh->mpPositions = new K7VertexBuffer();
        ASSERT_TRUE(mesh->mpPositions->Init(3, 12, K7VertexBuffer::ePositions, K7VertexBuffer::eStatic));
        ASSERT_TRUE(mesh->mpPositions->Lock(false));
        const Vector3 points[3] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(3, 0, 0)};
        for (int32_t i = 0; i < 3; ++i)
            mesh->mpPositions->WriteVertex(i, &points[i]);
        mesh->mpPositions->Unlock();
        mpCache->AddCachedObject(String("strip.d3dmesh"), mesh);

        WriteRoom({{"cam", Vector3(0, 0, -5)}}, {}, {"plain"}, [&](Scene &scene) {
            Scene::AgentInfo *strip = scene.AddAgent(String("strip"), GetModulePropertySet(AgentModule::eRenderable));
            strip->mAgentSceneProps.SetKeyValue<Handle<D3DMesh>>(Symbol("D3D Mesh"),
                                                                 Handle<D3DMesh>(String("strip.d3dmesh")));
            strip->mAgentSceneProps.SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(10, 0, 0));
        });
        ASSERT_NE(Open("room.scene"), nullptr);
        mpObject = FindAgent("strip")->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false);
        ASSERT_NE(mpObject, nullptr);

        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetShaderScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetShaderScriptFunctions());
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eRenderable, nullptr);
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
        CameraFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::vector<float> Alphas() {
        std::vector<float> out;
        K7VertexBuffer *buffer = mpObject->mpAlphaBuffer.get();
        if (buffer == nullptr || !buffer->Lock(true))
            return out;
        out.resize(size_t(buffer->mNumVerts));
        std::memcpy(out.data(), buffer->mpLockedData, out.size() * 4);
        buffer->Unlock();
        return out;
    }

    D3D9CallRecorder mRecorder;
    RenderObject_Mesh *mpObject = nullptr;
};

TEST_F(ShaderScripts, TheBufferIsMadeOnTheFirstCallAndPaintedAroundTheAgentsOwnPosition) {
    EXPECT_FALSE(mpObject->mpAlphaBuffer);
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('strip') assert(a == 1, a)"), "") << "opaque without a stream";
    ASSERT_TRUE(mpObject->mpAlphaBuffer);
    EXPECT_EQ(Alphas(), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    // World (10, 0, 0) is the agent's origin: d = 0, 1, 3 for radius 2 and amount -1.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 2, -1)"), "");
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.75f, 1.0f}));
    // Never below 0.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 2, -1)"), "");
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // (0 + 0.5 + 1) / 3.
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('strip') assert(math.abs(a - 0.5) < 1e-6, a)"), "");
    // A radius of 0 or less, or an agent without a mesh object, changes nothing.
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, 0, 1)"), "");
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('strip', {x = 10, y = 0, z = 0}, -2, 1)"), "");
    ASSERT_EQ(Run("ShaderAdjustAlphaBuffer('plain', {x = 10, y = 0, z = 0}, 2, 1)"), "");
    EXPECT_EQ(Alphas(), (std::vector<float>{0.0f, 0.5f, 1.0f}));
}

TEST_F(ShaderScripts, AgentsWithoutAMeshObjectAnswerTheDefault) {
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('plain') assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer('nobody') assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    ASSERT_EQ(Run("a = ShaderGetAverageAlphaBuffer(12) assert(math.abs(a - 0.9) < 1e-6, a)"), "");
    ASSERT_EQ(Run("n = select('#', ShaderAdjustAlphaBuffer('nobody')) assert(n == 0)"), "");
}

} // namespace

// Fuzz target for the "wbox" reader and for everything asked of what it read: arbitrary bytes
// become a walk-box file "fuzz.wbox" in a memory-backed folder (FuzzStreamInput.h says how; the
// sample is two squares and a quad our writer made), loaded by name through the object cache.
// Walk boxes that load answer eight fixed path searches (radius 0 and 0.3, with and without the
// retry, ends on and off the mesh), the queries (containing triangle, clamps, nearest positions
// with and without a height window, projections, edge crossings, area switching) and are written
// again. An agent of a stage scene whose walk boxes they are then walks each of the eight searches
// with its path mover for 30 frames of 125 ms. Whatever the input, nothing may crash, leak or
// read outside its memory; loaded walk boxes hold no quads and only indices inside their arrays;
// every path's pieces lie in triangles that exist, its triangle set is theirs, and each piece
// starts where the last one ended; the walking agent is always at a finite place, the point of
// its path the path mover gave it; the stage leaves no agent or path mover; the cache is left
// empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Animation/AnimationSubsystem.h"
#include "Core/Console.h"
#include "Core/Containers/Periodic.h"
#include "Core/Reflection/MetaStream.h"
#include "Movement/MovementSubsystem.h"
#include "Movement/Path.h"
#include "Movement/PathMover.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/SceneSubsystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzSceneFiles.h"
#include "FuzzStreamInput.h"
#include "FuzzWalkStage.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzSceneFiles::Check;
using FuzzSceneFiles::ReleaseCache;
using FuzzSceneFiles::WriteFile;

uint32_t sClockMs = 1000;
uint32_t Clock() { return sClockMs; }
bool NotSuspended() { return false; }

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        WalkBoxes sample;
        sample.AddTri(Vector3(0, 0, 0), Vector3(0, 0, 1), Vector3(1, 0, 0), false);
        sample.AddTri(Vector3(1, 0, 1), Vector3(1, 0, 0), Vector3(0, 0, 1), false);
        sample.mTris[0].mQuadBuddy = 1;
        sample.AddVert(Vector3(2, 0, 0), true);
        sample.AddVert(Vector3(2, 0.5f, 1), true);
        WalkBoxes::Quad quad;
        quad.mVerts[0] = 2;
        quad.mVerts[1] = 3;
        quad.mVerts[2] = 4;
        quad.mVerts[3] = 5;
        sample.mQuads.Add(quad);
        WriteFile("sample.wbox", sample);
        Check(SplitPlainFile(fs.mDirectory.Get("sample.wbox"), classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.wbox"));
        // The walking stage.
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        FrameTimer::Get().SetClock(&Clock);
        FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
        FuzzWalkStage::Write(cache);
    }
};

struct Search {
    Vector3 from, to;
    float r;
    bool retry;
};

void CheckSound(const WalkBoxes &wb) {
    Check(wb.mQuads.GetSize() == 0);
    const int32_t tris = wb.mTris.GetSize(), verts = wb.mVerts.GetSize(), normals = wb.mNormals.GetSize();
    for (const WalkBoxes::Tri &t : wb.mTris) {
        Check(t.mNormal >= 0 && t.mNormal < normals);
        Check(t.mQuadBuddy >= -1 && t.mQuadBuddy < tris);
        for (int k = 0; k < 3; ++k) {
            Check(t.mVerts[k] >= 0 && t.mVerts[k] < verts);
            Check(t.mVertOffsets[k] >= 0 && t.mVertOffsets[k] < normals);
            Check(std::isfinite(t.mVertScales[k]));
            const WalkBoxes::Edge &e = t.mEdgeInfo[k];
            Check(e.mEdgeDir >= 0 && e.mEdgeDir < normals);
            Check(e.mEdgeDest >= -1 && e.mEdgeDest < tris);
            Check(((e.mEdgeFlags & WalkBoxes::eEdgeConnected) != 0) == (e.mEdgeDest >= 0));
        }
    }
}

void CheckPath(const WalkBoxes &wb, const Path &path) {
    Set<int> tris;
    Vector3 last = path.mActualStartPos;
    for (PathBase *p = path.mSegments.GetHead(); p != nullptr; p = LinkedList<PathBase, 0>::Next(p)) {
        const PathSegment *piece = static_cast<const PathSegment *>(p);
        Check(piece->mTri >= 0 && piece->mTri < wb.mTris.GetSize());
        Check(piece->mStart == last || (piece->mStart.x != piece->mStart.x) || (last.x != last.x));
        last = piece->mEnd;
        tris.Insert(piece->mTri);
    }
    Check(tris == path.mTriSet);
    Vector3 at;
    path.GetPosAtDistance(at, path.GetLength() * 0.5f);
}

// The periodic objects alive: the movement subsystem keeps its own (the physics manager) for
// good, so the stage is known to leave no path mover when the count is what it was before.
int CountPeriodics() {
    int count = 0;
    auto &list = const_cast<Periodic::PeriodicList &>(Periodic::GetList());
    for (Periodic *p = list.GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p))
        ++count;
    return count;
}

bool IsFinite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The stage's hero walks each search on the walk boxes of `handle` (the stage scene's).
void Walk(ObjCacheMgr &cache, const Handle<WalkBoxes> &handle, const WalkBoxes &wb, const Search *searches,
          int count) {
    const int periodicsBefore = CountPeriodics();
    Handle<Scene> stage(cache.RetrieveObject("walk_stage.scene", GetMetaClassDescription<Scene>()));
    Scene *scene = stage.GetObject();
    Check(scene != nullptr);
    scene->Initialize();
    Agent::SetupPendingAgents();
    scene->SetWalkBoxesKey(handle);
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    Check(hero != nullptr && hero->mpNode);
    PathMover *mover = PathMover::GetOrCreate(hero);
    Check(mover != nullptr);
    for (int s = 0; s < count; ++s) {
        Node *node = hero->mpNode.get();
        node->mLocal.mTrans = IsFinite(searches[s].from) ? searches[s].from : Vector3();
        node->mLocal.mRot = Quaternion::Identity();
        node->InvalidateGlobalTransform();
        mover->PathToPos(searches[s].to);
        for (int frame = 0; frame < 30; ++frame) {
            const bool walking = mover->GetPath() != nullptr;
            const Vector3 written = mover->GetAbsoluteNode().mTrans;
            if (walking)
                CheckPath(wb, *mover->GetPath());
            sClockMs += 125;
            FrameTimer::Get().Update();
            PlaybackController::UpdateAll(0.125f, 0.125f);
            PropertySet::ProcessModifiedSets();
            ChoreInst::UpdateAll();
            AnimationManager::UpdateAll(int(AnimationManager::kFrameMask));
            Mover::UpdateAll(0.125f);
            const Vector3 placed = node->GetGlobalPosition();
            Check(IsFinite(placed));
            Check(!walking || placed == written);
            Periodic::UpdateAll();
            WalkAnimator::UpdateAll(0.125f);
            Check(mover->mDistanceAlongPath >= 0.0f && mover->mDistanceAlongPath <= mover->mMaxDistanceToTravel);
        }
    }
    mover->SetPath(nullptr);
    PlaybackController::UpdateAllNoTime();
    Scene::ShutdownAll();
    Check(Agent::GetAgentList().IsEmpty());
    Check(CountPeriodics() == periodicsBefore);
    Check(Mover::GetList().IsEmpty());
    PlaybackController::UpdateAllNoTime();
}

void Exercise(ObjCacheMgr &cache, MemoryDirectory &dir, const Handle<WalkBoxes> &handle, WalkBoxes &wb) {
    CheckSound(wb);
    // Ends on and around the mesh's first triangles, and one far away.
    Vector3 a(0.25f, 0, 0.25f), b(1.5f, 0.2f, 0.7f), far(40.0f, -3.0f, 25.0f);
    if (wb.mTris.GetSize() > 0) {
        a = (wb.CornerPos(0, 0) + wb.CornerPos(0, 1) + wb.CornerPos(0, 2)) * (1.0f / 3.0f);
        const int32_t last = wb.mTris.GetSize() - 1;
        b = (wb.CornerPos(last, 0) + wb.CornerPos(last, 1) + wb.CornerPos(last, 2)) * (1.0f / 3.0f);
    }
    const Search searches[8] = {{a, b, 0.0f, true},   {a, b, 0.3f, false}, {b, a, 0.0f, false}, {b, a, 0.3f, true},
                     {a, far, 0.0f, true}, {far, b, 0.3f, true}, {a, a, 0.0f, false}, {far, far, 0.5f, true}};
    for (const auto &s : searches) {
        Path path;
        if (wb.FindPath(s.from, s.to, s.r, path, s.retry))
            CheckPath(wb, path);
        else
            Check(path.mSegments.GetCount() == 0 || s.retry);
    }
    Vector3 out;
    const int32_t t = wb.FindTri(a);
    Check(t >= -1 && t < wb.mTris.GetSize());
    for (int32_t i = 0; i < wb.mTris.GetSize() && i < 16; ++i) {
        wb.IsPointInTri(i, far, 0.25f, &out);
        wb.IsPointInTriExact(i, b);
        for (int32_t k = 0; k < 3; ++k)
            wb.GetEdgeCrossingPoint(out, i, k, 0.2f, a, b);
    }
    wb.GetNearestWalkablePos(b + Vector3(0, 1, 0), 0.2f, out, false, -1.0f);
    wb.GetNearestWalkablePos(b, 0.0f, out, true, 0.5f);
    wb.ProjectPosAlongDir(Vector3(0.5f, 5, 0.5f), Vector3(0.1f, -1, 0.05f), 0.0f, out, false, -1.0f);
    wb.ProjectPosAlongDir(far, Vector3(0, 0, 1), 0.1f, out, true, 2.0f);
    BoundingBox box;
    box.mMin = Vector3(-0.5f, -1, -0.5f);
    box.mMax = Vector3(0.5f, 1, 0.5f);
    Transform placement;
    placement.mTrans = a;
    wb.SetAreaEnabled(box, placement, false);
    wb.EnableAll();
    // The stage's files were written with their block sizes and debug strings: the folder says so
    // while they are read (the input may have said otherwise for its own file), then as it was.
    const bool trackInfo = dir.mbTrackInfo, debugStrings = dir.mbDebugStrings;
    dir.mbTrackInfo = true;
    dir.mbDebugStrings = true;
    InitModulePropertySets();
    Walk(cache, handle, wb, searches, 8);
    ReleaseModulePropertySets();
    dir.mbTrackInfo = trackInfo;
    dir.mbDebugStrings = debugStrings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.wbox"))
        return 0;
    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<WalkBoxes> handle(cache.RetrieveObject("fuzz.wbox", GetMetaClassDescription<WalkBoxes>()));
        if (WalkBoxes *wb = handle.GetObject()) {
            Exercise(cache, sWorld->fs.mDirectory, handle, *wb);
            // Written again (the quad step and the build run once more on the way out).
            MetaStream out;
            if (out.Open("M:\\again.wbox", MetaStream::eMetaStream_Write)) {
                out.SetScrambled(false);
                PerformMetaSerialize(wb, &out);
                out.Close();
            }
            CheckSound(*wb);
            sWorld->fs.mDirectory.DeleteFile(String("again.wbox"));
        }
    }
    ReleaseCache(cache);
    Check(cache.GetFiledCount() == 0);
    return 0;
}

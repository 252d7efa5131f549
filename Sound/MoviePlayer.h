// MoviePlayer: the agent module that plays a movie onto a texture of the agent's mesh. An agent
// whose property set inherits "module_movieplayer.prop" gets one at set-up; five keys drive it:
// "Movie name" (the file), "Movie texture name" (the mesh texture it replaces), "Movie looping",
// "Movie playing" and "Movie volume scale". Once a frame (UpdateAll) a player opens its movie
// when one is chosen and playing, sets its volume from the sfx category times the scale, and
// decodes the next frame when the movie's clock allows, into one single-channel texture per
// plane (Y, cR, cB and alpha) of two sets that alternate; the renderer draws the mesh texture
// from the current set's planes. The movie layer is Platform/Movie/Bink.h.
//
// Movie memory: while a movie is open the players share a region of the engine's large scratch
// arena (the arena's free bytes but 64 KiB, taken only while the arena is unlocked and unused);
// the layer's blocks come from it while it has room, else from the engine heap.
//
// Soundness beyond the straightforward form:
// - each player remembers whether it holds the scratch region, so a player that opened while
//   the arena was busy never gives back a holder it did not take (the shared count alone would
//   let it rewind the arena under another player's blocks);
// - the memory callbacks run only on the main thread (the layer calls them only from open, do
//   frame and close); a call from any other thread is counted and asserted;
// - the bound texture entry is written (its back pointer cleared) only while it is still an
//   entry of the agent's mesh, which may have rebuilt its entries since;
// - a non-looping movie that reaches its last frame is paused at once, not only at the next
//   dispatch of the key it turns off, so it never runs on into frame 1;
// - through the application pause every movie stays paused, also one that opens or is told to
//   play meanwhile (it resumes with the application), so nothing plays or sounds while the
//   application is paused;
// - closing a movie forgets its planes and its frame: a movie released before its first frame
//   (or reopened after a release) shows nothing until a frame of its own is decoded.
//
// Ownership: the agent's node owns the player (an attachment under the empty name); the mesh
// texture entry it is bound to points back at it and is cleared when the player goes. Main
// thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Platform/Movie/Bink.h"
#include "Render/Device/K7Texture.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class PropertySet;

class MoviePlayer {
public:
    static constexpr const char kMetaTypeName[] = "class MoviePlayer";
    static constexpr const char kModuleFileName[] = "module_movieplayer.prop";
    // The planes the renderer binds (Y, cR, cB); the alpha plane is GetAlphaPlane's.
    static constexpr int32_t kPlaneCount = 3;
    // The alpha plane's index in a set.
    static constexpr int32_t kAlphaPlane = 3;
    static constexpr int32_t kSetCount = 2;
    // What the scratch region leaves of the arena.
    static constexpr int32_t kScratchReserve = 0x10000;
    static constexpr uint32_t kOpenFlags = 0x200400;

    MoviePlayer();
    // Copies the keys' values, the agent and the controller (a new reference); registers no key
    // callback, binds no texture entry and shares no open movie: it opens its own when it plays.
    MoviePlayer(const MoviePlayer &other);
    MoviePlayer &operator=(const MoviePlayer &) = delete;
    // Closes the movie, unbinds the texture entry, removes the key callbacks, leaves the list.
    virtual ~MoviePlayer();

    // The agent set-up: a player for an agent whose set inherits the module set.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Stores the agent, registers the five key callbacks and runs them with the current values.
    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // The key callbacks.
    void SetMovieName(const String &name);
    void SetTextureName(const String &name);
    void SetLooping(const bool &looping) { mbLooping = looping; }
    void SetPlaying(const bool &playing);
    void SetVolumeScale(const float &scale) { mVolumeScale = scale; }

    // Once a frame: open when pending and playing, set the volume, decode.
    void Update();
    void DecodeFrame();
    void Close();

    // Every player, in list order.
    static void UpdateAll();
    // The application pause: pauses every open movie, or resumes those that play; until it is
    // lifted, movies that open or are told to play stay paused.
    static void PauseAll(bool pause);
    // Under memory pressure: closes every open movie that does not play and stands at frame 0 or
    // at its last frame without looping (it opens again when it plays).
    static void ReleaseIdle();
    // The movie volume for the layer: sfx product x scale x 32768, 0 below 1, 65536 above 65535.
    static int32_t ComputeVolume(float categoryProduct, float scale);

    // The engine's entries: the frame step, the pause, the heap reclaim's release and the agent
    // set-up's attach.
    static void Install();
    static void Uninstall();

    // --- What the renderer reads -------------------------------------------------------------
    // A frame is there to show (an open movie with a decoded frame, or a test's say-so).
    bool HasFrame() const { return mbForcedFrame || (mpBink != nullptr && mbFrameReady); }
    void SetHasFrame(bool has) { mbForcedFrame = has; }
    // Plays: playing with a movie open.
    bool IsPlaying() const { return mbPlaying && mpBink != nullptr; }
    // Plane 0 Y, 1 cR, 2 cB of the current set (or a test's texture); null outside them and
    // while no movie is open.
    K7Texture *GetPlaneTexture(int32_t plane) const;
    // A test's texture for plane 0 to 2, or for the alpha plane (kAlphaPlane).
    void SetPlaneTexture(int32_t plane, K7Texture *texture);
    // The current set's alpha plane (or a test's texture); null for a movie without alpha and
    // while no movie is open.
    K7Texture *GetAlphaPlane() const;

    // The controller whose time the movie follows (null: none).
    void SetController(Ptr<PlaybackController> controller) { mpController = std::move(controller); }
    PlaybackController *GetController() const { return mpController.get(); }

    // --- State, for the engine's tools and tests --------------------------------------------
    const String &GetMovieName() const { return mMovieName; }
    const String &GetTextureName() const { return mTextureName; }
    HBINK GetMovie() const { return mpBink; }
    bool IsFrameReady() const { return mbFrameReady; }
    bool IsOpenPending() const { return mbOpenPending; }
    bool IsLooping() const { return mbLooping; }
    bool GetPlaying() const { return mbPlaying; }
    float GetVolumeScale() const { return mVolumeScale; }
    int32_t GetId() const { return mId; }
    const BINKFRAMEBUFFERS &GetFrameBuffers() const { return mFrameBuffers; }
    K7Texture &GetSetTexture(int32_t set, int32_t plane) { return mFrameSets[set][plane]; }
    RenderObject_Mesh::TextureInstance *GetTextureSlot() const { return mpTextureSlot; }
    static MoviePlayer *GetFirst();
    MoviePlayer *GetNext() const { return mpNext; }
    static int32_t GetCount();

    // The scratch region: holders, start, size, used bytes and blocks in it.
    struct ScratchState {
        int32_t holders = 0;
        char *start = nullptr;
        int32_t size = 0;
        int32_t used = 0;
        int32_t blocks = 0;
    };
    static const ScratchState &GetScratchState();
    // The memory callbacks the layer allocates through.
    static void *AllocCallback(uint32_t size);
    static void FreeCallback(void *block);
    // Calls of the memory callbacks from a thread other than the main thread (expected 0).
    static int32_t GetForeignThreadCallbacks();

    // The module set's five keys at their defaults, in order, with the module flag 0x8000.
    static void FillModulePropertySet(PropertySet &set);
    // Writes "module_movieplayer.prop" into the game data root's "Properties\\Modules\\".
    static bool WriteDefaultProperties();

    // No members described; the object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void AcquireScratch();
    void ReleaseScratch();
    void CreatePlaneTextures();
    void LockPlanes();
    void UnlockPlanes();
    void ReleasePlaneTextures();
    void ClearTextureSlot();
    void RemoveCallbacks();
    void SetPlayingKey(bool playing);
    void LinkAtTail();
    void Unlink();

    MoviePlayer *mpPrev = nullptr;
    MoviePlayer *mpNext = nullptr;
    int32_t mId = 0;
    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the player
    String mMovieName;
    String mTextureName;
    HBINK mpBink = nullptr;
    BINKFRAMEBUFFERS mFrameBuffers;
    K7Texture mFrameSets[kSetCount][4]; // Y, cR, cB, A
    bool mbFrameReady = false;
    bool mbLooping = false;
    bool mbPlaying = false;
    bool mbOpenPending = false;
    float mVolumeScale = 2.0f;
    RenderObject_Mesh::TextureInstance *mpTextureSlot = nullptr;
    Ptr<PlaybackController> mpController;
    bool mbHoldsScratch = false;
    bool mbForcedFrame = false;
    bool mbFollowsKeys = false;
    K7Texture *mpTestPlanes[kPlaneCount + 1] = {}; // Y, cR, cB and alpha
};

// MoviePlayer: a playing movie as the renderer sees it. Each frame of a movie is three plane
// textures (first, second, third plane) that a shader combines; they are valid for the frame
// they are handed out in. So far the planes the renderer binds and the clock a chore binds it
// to (the root of the chore's controller, counted); decoding and playing come with the movie
// player itself.
// Invariant: GetPlaneTexture answers null outside planes 0 to 2. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Ptr.h"

class K7Texture;

class MoviePlayer {
public:
    static constexpr const char kMetaTypeName[] = "class MoviePlayer";
    static constexpr int32_t kPlaneCount = 3;

    MoviePlayer() = default;
    MoviePlayer(const MoviePlayer &) = delete;
    MoviePlayer &operator=(const MoviePlayer &) = delete;
    virtual ~MoviePlayer() = default;

    // Whether a decoded frame is there to show: the decoder says so as it hands out a frame's
    // planes (none until the player decodes movies).
    bool HasFrame() const { return mbHasFrame; }
    void SetHasFrame(bool has) { mbHasFrame = has; }

    K7Texture *GetPlaneTexture(int32_t plane) const {
        return plane >= 0 && plane < kPlaneCount ? mpPlanes[plane] : nullptr;
    }
    void SetPlaneTexture(int32_t plane, K7Texture *texture) {
        if (plane >= 0 && plane < kPlaneCount)
            mpPlanes[plane] = texture;
    }

    // The controller whose time the movie follows (null: none).
    void SetController(Ptr<PlaybackController> controller) { mpController = std::move(controller); }
    PlaybackController *GetController() const { return mpController.get(); }

private:
    Ptr<PlaybackController> mpController;
    K7Texture *mpPlanes[kPlaneCount] = {}; // not counted: the player owns its frames
    bool mbHasFrame = false;
};

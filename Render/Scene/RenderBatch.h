// RenderBatch and RenderContext: where the draws of one view go. While a scene (or a viewport)
// draws one camera's view, its render objects hand their draws to the scene's (the viewport's)
// batch, in the scene's render-list order; the batch is then flushed into the render context of
// the frame, which keeps every draw of every scene in the order the batches were flushed. So far a
// draw is the render object that asked for it; the instances and passes that sort and draw them
// come with the scene renderer, which also clears the context for each frame.
// Invariants: a flushed batch is empty; the context only grows until it is cleared. Main thread.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"

class RenderObjectInterface;

struct RenderContext {
    // The render passes the frame asks for (bit n: pass n).
    uint32_t mPassMask = 0xFFFFFFFFu;
    // The draws flushed into the context, in order.
    DArray<RenderObjectInterface *> mDraws;

    void Clear() { mDraws.Clear(); }
};

class RenderBatch {
public:
    RenderBatch() = default;
    RenderBatch(const RenderBatch &) = delete;
    RenderBatch &operator=(const RenderBatch &) = delete;

    // Forgets every draw (at the scene's construction, each frame, and by a flush).
    void Clear() { mDraws.Clear(); }
    void Add(RenderObjectInterface *object) { mDraws.Add(object); }
    // Appends the draws to the context in their order, then empties the batch.
    void FlushInto(RenderContext &context);

    int32_t GetCount() const { return mDraws.GetSize(); }
    RenderObjectInterface *GetDraw(int32_t i) const { return mDraws[i]; }

private:
    DArray<RenderObjectInterface *> mDraws;
};

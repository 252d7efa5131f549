// The batch of one view.
#include "Render/Scene/RenderBatch.h"

void RenderBatch::FlushInto(RenderContext &context) {
    for (RenderObjectInterface *object : mDraws)
        context.mDraws.Add(object);
    mDraws.Clear();
}

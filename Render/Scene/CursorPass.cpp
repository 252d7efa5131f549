// The cursor pass.
#include "Render/Scene/CursorPass.h"

#include <cmath>

#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/ScreenQuads.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"

void CursorPass::UpdateRollover(Cursor &cursor) {
    int32_t x = 0, y = 0;
    cursor.GetPos(x, y);
    Agent *picked = GameWindow::PickAgent(x, y, true);
    Agent *current = cursor.GetRolloverAgent().get();
    if (picked == nullptr) {
        cursor.ClearRolloverAgent();
    } else if (picked != current) {
        // The roll-off may run a script that deletes the picked agent: it is held weakly.
        WeakPtr<Agent> next(picked);
        cursor.ClearRolloverAgent();
        if (Agent *agent = next.get())
            cursor.SetRolloverAgent(agent);
    }
}

void CursorPass::UpdateRollovers() {
    for (int32_t i = 0; i < Cursor::GetCount(); ++i) {
        Cursor *cursor = GetCursor(i);
        if (cursor != nullptr && cursor->IsVisible())
            UpdateRollover(*cursor);
    }
}

namespace {

// The cursor's texture, or the first cursor's; null when neither can be had.
K7Texture *CursorTexture(const Cursor &cursor) {
    if (K7Texture *texture = cursor.GetTexture().GetObject())
        return texture;
    Cursor *first = Cursor::GetFirst();
    return first != nullptr ? first->GetTexture().GetObject() : nullptr;
}

// A cursor is drawn only while its point is on one of the area's pixels. A pointer outside the
// window (one that never entered it since the window became active, so no leave message came)
// still reports where it is: kept inside the area instead, its square would hang from the edge
// it is nearest to, a sliver of it showing on the window's border.
void DrawCursor(const Cursor &cursor, const WindowRect &area) {
    K7Texture *texture = CursorTexture(cursor);
    const float size = cursor.GetSize();
    // A cursor of no size (or of a size that is no number) covers no pixel.
    if (texture == nullptr || !(size > 0.0f) || !std::isfinite(size))
        return;
    const int32_t width = area.Width(), height = area.Height();
    int32_t cx = 0, cy = 0;
    cursor.GetPos(cx, cy);
    const int64_t x = int64_t(cx) - area.left, y = int64_t(cy) - area.top;
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    // Bottom-up, the square's lower-left corner.
    float offsetX = 0.0f, offsetY = 0.0f;
    cursor.GetOffset(offsetX, offsetY);
    const float left = static_cast<float>(x + static_cast<int32_t>(offsetX));
    const float bottom = static_cast<float>(height) - static_cast<float>(y) - size + static_cast<float>(static_cast<int32_t>(offsetY));
    DrawTexturedQuad(texture, Vector2(static_cast<float>(width), static_cast<float>(height)), Vector3(left, bottom, 0.0f),
                     Vector3(size, size, 1.0f), cursor.GetColor(), RenderDevice::kBlendAlpha);
}

} // namespace

void CursorPass::DrawCursors() {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr || window->GetShowSystemCursor())
        return;
    WindowRect area;
    const bool haveArea = RenderDevice::GetViewportRect(area);
    for (int32_t i = 0; i < Cursor::GetCount(); ++i) {
        Cursor *cursor = GetCursor(i);
        if (cursor == nullptr || !cursor->IsVisible())
            continue;
        UpdateRollover(*cursor);
        if (haveArea)
            DrawCursor(*cursor, area);
    }
}

// The cursor pass.
#include "Render/Scene/CursorPass.h"

#include "GameApp/Window/GameWindow.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"

void CursorPass::UpdateRollovers() {
    for (int32_t i = 0; i < Cursor::GetCount(); ++i) {
        Cursor *cursor = GetCursor(i);
        if (cursor == nullptr || !cursor->IsVisible())
            continue;
        int32_t x = 0, y = 0;
        cursor->GetPos(x, y);
        Agent *picked = GameWindow::PickAgent(x, y, true);
        Agent *current = cursor->GetRolloverAgent().get();
        if (picked == nullptr) {
            cursor->ClearRolloverAgent();
        } else if (picked != current) {
            // The roll-off may run a script that deletes the picked agent: it is held weakly.
            WeakPtr<Agent> next(picked);
            cursor->ClearRolloverAgent();
            if (Agent *agent = next.get())
                cursor->SetRolloverAgent(agent);
        }
    }
}

void CursorPass::DrawCursors() {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr || window->GetShowSystemCursor())
        return;
    UpdateRollovers();
}

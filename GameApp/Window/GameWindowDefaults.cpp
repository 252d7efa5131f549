// The documented defaults of the game window's preference keys, and the tool that writes them
// as the game's "prefs_gamewindow.prop".
#include "Core/Math/Color.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/WindowPrefs.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

// Fills property sets with default values for the game window's preference keys.
// SetDefaultWindowPrefs sets three of them on a set the caller supplies, while CreateDefaultPrefs
// passes WriteDefaultPropertySetFile a callback that fills in the wider list and then calls
// SetDefaultWindowPrefs on the same set. Both ask GameEngine::IsSafeStart() as they run, so the
// start mode must be settled first.
void SetDefaultWindowPrefs(PropertySet &set) {
    bool safe = GameEngine::IsSafeStart();
    WindowPrefs::SetRect(set, "Game Window Position", 20, 800, 124, 450);
    set.SetKeyValue<bool>(Symbol("Windowed"), safe);
    // A safe start gives windowed true and quality 0; any other start gives false and -1.
    set.SetKeyValue<int>(Symbol("Fullscreen anti-aliasing quality"), safe ? 0 : -1);
}

bool CreateDefaultPrefs() {
    return WriteDefaultPropertySetFile("Properties\\Preferences\\", "prefs_gamewindow.prop", [](PropertySet &set) {
        WindowPrefs::SetRect(set, "Game Window Position", 20, 800, 124, 450);
        Color black;
        black.r = black.g = black.b = 0.0f;
        black.a = 1.0f;
        set.SetKeyValue<Color>(Symbol("Background Color"), black);
        set.SetKeyValue<bool>(Symbol("Windowed"), GameEngine::IsSafeStart());
        set.SetKeyValue<int>(Symbol("Fullscreen anti-aliasing quality"), GameEngine::IsSafeStart() ? 0 : -1);
        set.SetKeyValue<bool>(Symbol("Force software vertex processing"), false);
        set.SetKeyValue<String>(Symbol("Game Window Name"), String("Quorvel Games"));
        for (const char *key : {"Lightmaps only", "Base Texture only", "Low Quality Render", "Progressive Mode"})
            set.SetKeyValue<bool>(Symbol(key), false);
        set.SetKeyValue<Vector2>(Symbol("Fullscreen Size"), Vector2(800.0f, 450.0f));
        set.SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(800.0f, 450.0f));
    // This sets the rectangle, "Windowed" and the anti-aliasing quality again, so a changed
    // default for those keys must be changed in both functions.
    SetDefaultWindowPrefs(set);
    });
}

// The current game language (LocalizeInfo.h).
#include "Language/LocalizeInfo.h"

#include "Core/Containers/Map.h"
#include "GameApp/GameEngine.h"

String LocalizeInfo::GetCurrentLanguage() {
    Map<String, bool> languages, others;
    GameEngine::GetLocalizations(languages, others);
    // The map is ordered by name, so the first open one is the first in ascending order.
    for (const auto &entry : languages)
        if (entry.second)
            return entry.first;
    return String("english");
}

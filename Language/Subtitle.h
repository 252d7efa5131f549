// Subtitles: the timed text of spoken lines. So far the one step the scenes need: opening a scene
// resets the subtitle sequence descriptions; no sequences are kept yet, so there is nothing to
// empty and no active sequence to warn about.
#pragma once

class Subtitle {
public:
    // Empties the subtitle sequence descriptions.
    static void ResetSequences();
};

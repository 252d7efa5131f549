// Subtitles.
#include "Language/Subtitle.h"

void Subtitle::ResetSequences() {}

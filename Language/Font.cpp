// The cache of device font objects. Text rendering fills it when it draws text; until it exists
// the cache is empty and emptying it has nothing to release.
#include "Language/Font.h"

void Font::DestroyAll() {}

// DialogLine: one spoken line of a classic dialog resource, the leaf an exchange lists by id. It
// names a record of the game language database through its proxy, which gives the speaker prefix,
// the text and the voice. What exists here is what the players of a line read: the proxy.
#pragma once

#include "Language/LanguageResource.h"

class DialogLine {
public:
    static constexpr const char kMetaTypeName[] = "class DialogLine";

    LanguageResourceProxy mLangResProxy;
};

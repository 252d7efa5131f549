// Texts of names for messages. A Symbol keeps only its hash; code that makes a Symbol from a text
// it wants to see in messages (a controller named after its animation, say) remembers the text
// here. Main thread only.
#pragma once

#include "Core/String.h"
#include "Core/Symbol.h"

namespace SymbolText {

// The Symbol of `text` (null counts as empty), remembering the text as its name.
Symbol Remember(const char *text);
// The remembered text of the Symbol, else "0x" and the 16 hex digits of its hash.
String Describe(const Symbol &symbol);

} // namespace SymbolText

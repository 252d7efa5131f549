// Texts of names for messages. A Symbol keeps only its hash; code that makes a Symbol from a text
// it wants to see in messages (a controller named after its animation, say) remembers the text
// here. Main thread only.
#pragma once

#include "Core/String.h"
#include "Core/Symbol.h"

namespace SymbolText {

// The Symbol of `text` (null counts as empty), remembering the text as its name.
Symbol Remember(const char *text);
// The remembered text of the Symbol, else its Hex.
String Describe(const Symbol &symbol);
// "0x" and the 16 lower-case hex digits of the Symbol's hash.
String Hex(const Symbol &symbol);

} // namespace SymbolText

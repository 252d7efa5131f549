// Remembered texts of names.
#include "Core/SymbolText.h"

#include <cstdio>
#include <string>
#include <unordered_map>

namespace {

// Built on first use, so a static initialiser in another file can already remember names.
std::unordered_map<uint64_t, std::string> &Texts() {
    static std::unordered_map<uint64_t, std::string> texts;
    return texts;
}

} // namespace

Symbol SymbolText::Remember(const char *text) {
    const Symbol symbol(text);
    // The latest text wins: after Remember("Walk") and Remember("walk"), which share one hash,
    // Describe gives "walk".
    Texts()[symbol.GetCRC()] = text != nullptr ? text : "";
    return symbol;
}

String SymbolText::Describe(const Symbol &symbol) {
    const auto &texts = Texts();
    const auto found = texts.find(symbol.GetCRC());
    if (found != texts.end())
        return String(found->second.c_str());
    return Hex(symbol);
}

String SymbolText::Hex(const Symbol &symbol) {
    // "0x", 16 digits and the terminator take 19 of the 24 bytes.
    char hex[24];
    std::snprintf(hex, sizeof(hex), "0x%016llx", static_cast<unsigned long long>(symbol.GetCRC()));
    return String(hex);
}

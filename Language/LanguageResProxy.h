// LanguageResProxy: the value a graph-dialog element keeps in place of its text, the id of a newer
// language record. Every ask searches the loaded databases again (LanguageDB::FindLanguageRes), so
// a proxy always reflects the databases loaded at that moment, and reads the record's variant
// under the localisation of the database where it was found.
// (The classic proxy, LanguageResourceProxy, is declared with the classic records.)
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Language/LocalizeInfo.h"

class LanguageRes;

class LanguageResProxy {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResProxy";

    uint32_t mID = 0;

    LanguageResProxy() = default;
    explicit LanguageResProxy(uint32_t id) : mID(id) {}
    LanguageResProxy(const LanguageResProxy &) = default;
    LanguageResProxy &operator=(const LanguageResProxy &) = default;

    void Clear() { mID = 0; }

    // The record (none for id 0, without searching); the localisation of the database where it
    // was found is written to `localization` when given.
    LanguageRes *GetLanguageRes(bool followAlias, LocalizeInfo *localization = nullptr) const;
    // The record's prefix / text under that localisation; the empty String without a record.
    const String &GetPrefix(bool followAlias) const;
    const String &GetText(bool followAlias) const;
    // The record's flags; a zero flag word without a record.
    const Flags &GetFlags(bool followAlias) const;

    // Member "mID" (uint32); operation 23 (the text, aliases followed); the object state is the
    // default over the member.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

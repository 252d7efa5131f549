// DebugString: a text kept for the engine's tools that travels in serialised records (after a
// Symbol's hash, for one). The running game never stores it: writing puts an empty text in the
// stream, and reading skips the stored text, so the object's own text never changes by
// serialisation.
// Invariant: a DebugString is exactly a String with a type description of its own.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/String.h"

class DebugString : public String {
public:
    using String::String;
    DebugString() = default;
    DebugString(const String &text) : String(text) {}

    static constexpr const char kMetaTypeName[] = "class DebugString";
    // Operations 15 (its characters into the running CRC-32), 20 (the skipped text), 6 (from a
    // String), and the text copies 10 and 23.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// What operation 20 of a DebugString moves, with no object: writing an empty text; reading skips
// the stored text (nothing at all in a file that keeps no debug strings). Records that carry a tool text
// (a Symbol's, for one) call it directly.
inline int SerializeDebugText(MetaStream *stream) {
    if (stream == nullptr)
        return eMetaOpFail;
    // A file without debug strings stores nothing here (and a writer of that form writes
    // nothing); a stream that already failed still answers failure, like every other reader.
    if (!stream->HasDebugStrings())
        return stream->IsRead() && stream->HasFailed() ? eMetaOpFail : eMetaOpSucceed;
    return stream->SkipString(); // writing: an empty text
}

// Language records: LanguageResource, one localised line (its id, prefix and text, the
// animation and voice it plays, its sharing switches and flags), and LanguageDatabase, the
// "langdb" resource that holds a game's lines by id. Their type descriptions fix the stored
// members: a database is its map of lines (a count, then per line in ascending id order the id
// and the line), and a line is walked as id, prefix, text, the animation's and the voice's
// resource names, the three switches and the flags; the lip-sync animation is never stored.
// The language system adds the lines' own serialiser additions and their playback operations.
//
// Invariants: lines exist only inside a database (the description makes no line on its own:
// New answers null); a line's flags carry the bit names "Is Silent" (16), "Is Voiced" (8),
// "Hide Subtitles" (4), "Lipsync ignore text" (2) and "Synthesized" (1).
#pragma once

#include <cstdint>

#include "Animation/Playback/Animation.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/SoundData.h"

class LanguageResource {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResource";

    enum Flag : uint32_t {
        eSynthesized = 0x1,
        eLipsyncIgnoreText = 0x2,
        eHideSubtitles = 0x4,
        eIsVoiced = 0x8,
        eIsSilent = 0x10,
    };

    int32_t mId = 0;
    String mPrefix;
    String mText;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    bool mShared = false;
    bool mAllowSharing = false;
    bool mbNoAnim = false;
    // In memory the flags precede the lip-sync animation; the stored order puts them last.
    Flags mFlags;
    Ptr<Animation> mpLipsyncAnimation;

    // Extension "langres"; members in stored order, "mFlags" with its bit names (member flag
    // 0x40000); New answers null and Delete does nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class LanguageDatabase {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageDatabase";

    String mName;
    Map<int32_t, LanguageResource> mLanguageResources;

    // Extension "langdb"; the one member "mLanguageResources".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// The record of one language-resource override of the proxies: two texts. Described by its
// name alone, so the default member walk moves none of its fields.
class LanguageResourceProxy {
public:
    static constexpr const char kMetaTypeName[] = "class LanguageResourceProxy";

    struct ModRes {
        static constexpr const char kMetaTypeName[] = "struct LanguageResourceProxy::ModRes";
        String mFirst;
        String mSecond;
    };
};

// DialogInstance: a running classic dialog. What exists so far is what the lines it plays need:
// the id record that a line's controller carries under "dialog_instance" (so its subtitle knows
// which dialog speaks), the id of the instance that is current while a line starts, and the
// instances' subtitle switches that hide their lines, and the instance's id with its step past the
// exchange it plays (timed text takes it when its lines are done).
#pragma once

#include <cstdint>

#include "Core/Containers/Map.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class DialogInstance {
public:
    static constexpr const char kMetaTypeName[] = "class DialogInstance";

    // The id record attached to a line's controller.
    struct InstanceID {
        static constexpr const char kMetaTypeName[] = "struct DialogInstance::InstanceID";
        int32_t mID = -1;
        // Member "mID".
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // The instance whose lines are starting now; -1 when none runs.
    static int32_t GetCurrentInstanceID();
    static void SetCurrentInstanceID(int32_t id);
    // Whether a running instance of that id hides its lines' subtitles (its subtitle switch is
    // off). No classic instance runs yet: none hides.
    static bool HidesSubtitles(int32_t id);
    // The agent-name overrides of the classic runtime (agent name to the agent that speaks for
    // it); lip sync follows them.
    static Map<String, String> &GetAgentNameOverrides();

    explicit DialogInstance(int32_t id = -1) : mInstanceID(id) {}

    // Goes on past the exchange that plays now. The item runtime ends that exchange here; until
    // it runs, the instance counts the exchanges it was told are done.
    void EndCurrentExchange() { ++mEndedExchanges; }

    int32_t mInstanceID;
    int32_t mEndedExchanges = 0;
};

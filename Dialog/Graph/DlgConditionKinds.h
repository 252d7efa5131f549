// The condition kinds of graph dialogs (a rule, a time, an input) and the node criteria that
// sequence and parallel nodes keep (a filter over node kinds by type ids and class flags), with
// the criteria's three enumeration wrappers. Only data and stored forms live here; evaluation is
// the runtime's.
//
// Stored forms (member walks): a rule condition is its condition part and its rule; a time
// condition its condition part, mDurationClass, then mSeconds; an input condition its condition
// part alone. Criteria: mTestType, mFlagsThreshold, mCriteriaThreshold, mDefaultResult (each a
// wrapper of one int), mClassFlags, mClassIDs (count and ascending ids). Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/Set.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Resource/Rules/Rules.h"

class DlgConditionRule : public DlgCondition {
public:
    static constexpr const char kMetaTypeName[] = "class DlgConditionRule";

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }

    // Members "Baseclass_DlgCondition" (0x10), "mRule".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Rule mRule;
};

class DlgConditionTime : public DlgCondition {
public:
    static constexpr const char kMetaTypeName[] = "class DlgConditionTime";
    enum DurationClass : int32_t { eTimed = 1, eIndefinitely = 2 };

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }

    // Members "Baseclass_DlgCondition" (0x10), "mDurationClass" (0x40: eIndefinitely 2, eTimed 1),
    // "mSeconds".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mDurationClass = eTimed;
    float mSeconds = 1.0f;
};

class DlgConditionInput : public DlgCondition {
public:
    static constexpr const char kMetaTypeName[] = "class DlgConditionInput";

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    void *GetObjectAddress() override { return this; }

    // Member "Baseclass_DlgCondition" (0x10).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class DlgNodeCriteria {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeCriteria";

    // Whether a match is required or forbidden.
    struct EnumTestT : EnumBase {
        static constexpr const char kMetaTypeName[] = "class DlgNodeCriteria::EnumTestT";
        enum : int32_t { eRequired = 1, eForbidden = 2 };
        int32_t mVal = eRequired;
        // Class flags 0x8008; members "mVal" (0x40: eForbidden 2, eRequired 1), "Baseclass_EnumBase";
        // operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    // Whether any or all bits (or criteria) must match.
    struct EnumThresholdT : EnumBase {
        static constexpr const char kMetaTypeName[] = "class DlgNodeCriteria::EnumThresholdT";
        enum : int32_t { eAny = 1, eAll = 2 };
        int32_t mVal = eAny;
        // As EnumTestT; values eAll 2, eAny 1.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };
    // The outcome when no criterion is in force.
    struct EnumDefaultResultT : EnumBase {
        static constexpr const char kMetaTypeName[] = "class DlgNodeCriteria::EnumDefaultResultT";
        enum : int32_t { eDefaultToPass = 1, eDefaultToNotPass = 2 };
        int32_t mVal = eDefaultToNotPass;
        // As EnumTestT; values eDefaultToNotPass 2, eDefaultToPass 1.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // Members "mTestType", "mFlagsThreshold", "mCriteriaThreshold", "mDefaultResult",
    // "mClassFlags", "mClassIDs".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    EnumTestT mTestType;
    EnumThresholdT mFlagsThreshold;
    EnumThresholdT mCriteriaThreshold;
    EnumDefaultResultT mDefaultResult;
    Flags mClassFlags;
    Set<int> mClassIDs;
};

// The dialog systems' registration.
#include "Dialog/DialogTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgConditions.h"
#include "Dialog/Graph/DlgFolder.h"
#include "Dialog/Graph/DlgNode.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/Graph/DlgObjID.h"
#include "Dialog/Graph/DlgObjectProps.h"
#include "Dialog/Graph/DlgRecords.h"
#include "Resource/ObjCache/Handle.h"

void InitializeDialogMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // Ids and their containers, the owner bases, conditions, object properties and groups,
        // the node and child bases, folders.
        MetaRegisterTypes<DlgObjID, DCArray<DlgObjID>, Set<DlgObjID, DlgObjIDLess>, Map<DlgObjID, int, DlgObjIDLess>,
                          DlgObjIDOwner, TaskOwner, DlgNodeLink, DlgChainHead, DlgDownstreamVisibilityConditions,
                          DlgVisibilityConditions, DlgVisibilityConditionsOwner, DlgCondition, DlgConditionSet,
                          DlgObjectProps, DlgObjectPropsOwner, DlgObjectPropsMap::GroupDefinition, DlgObjectPropsMap,
                          DlgChildSet, DlgNode, DlgChild, DlgFolderChild, DlgFolder>();
        // The records of exchange nodes and of sequence and parallel instances.
        MetaRegisterTypes<DlgNodeExchange::Entry, DCArray<DlgNodeExchange::Entry>, DlgSequenceElemInstanceData,
                          DCArray<DlgSequenceElemInstanceData>, DlgParallelElemInstanceData,
                          DCArray<DlgParallelElemInstanceData>>();
        // The condition kinds, the node criteria, the node kinds with their children and child
        // sets, the exchange's lines.
        MetaRegisterTypes<DlgConditionRule, DlgConditionTime, DlgConditionInput, DlgNodeCriteria::EnumTestT,
                          DlgNodeCriteria::EnumThresholdT, DlgNodeCriteria::EnumDefaultResultT, DlgNodeCriteria>();
        MetaRegisterTypes<DlgChoice, DlgChoicesChildPre, DlgChoicesChildPost, DlgChildSetChoice,
                          DlgChildSetChoicesChildPre, DlgChildSetChoicesChildPost, DlgNodeChoices, DlgNodeChore,
                          DlgNodeIdle, DlgNodeScript, DlgNodeLogic, DlgNodeWait, DlgNodeJump, DlgNodeExit, DlgNodeStart,
                          DlgNodeCancelChoices, DlgNodeText, DlgNodeNotes>();
        MetaRegisterTypes<DlgConditionalCase, DlgChildSetConditionalCase, DlgNodeConditional, DlgNodeSequence::Element,
                          DlgNodeSequence::DlgChildSetElement, DlgNodeSequence, DlgNodeParallel::PElement,
                          DlgNodeParallel::DlgChildSetElement, DlgNodeParallel>();
        MetaRegisterTypes<DlgLine, DlgLineCollection, Map<int, DlgLine>, DlgNodeExchange>();
        // The classic elements and the small types they embed.
        MetaRegisterTypes<DialogItem::EnumPlaybackMode, DialogExchange::ExchangeElem,
                          DArray<DialogExchange::ExchangeElem>, DCArray<StyleGuideRef>, DialogBase, DialogDialog,
                          DialogBranch, DialogItem, DialogExchange, DialogLine, DialogText>();
        // The exchanges an item has used, which its runtime set (and so a save) holds: a process
        // that reads a save before any dialog has run must know the type.
        MetaRegisterTypes<DCArray<ULong32>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<DialogResource, Handle<DialogResource>, DlgSystemSettings, Handle<DlgSystemSettings>, Dlg, Handle<Dlg>>();
        // The runtime's call-stack entries, which jump requests carry.
        MetaRegisterTypes<DlgObjIDAndDlg, DCArray<DlgObjIDAndDlg>>();
        break;
    }
}

// Chore agents: editing their resource indices, and the descriptions of the agent, its
// attachment and its actor binding.
#include "Animation/Chores/ChoreAgent.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

// Succeeds without looking at its arguments. Chore's own preload goes over the resources only, so
// an agent contributes nothing to it.
int NothingToLoad(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

// mpChore is left out and stays null until Chore::AddAgent sets it. The indices are copied as they
// are, so they mean the same only in a chore whose resources stand in the same order.
ChoreAgent::ChoreAgent(const ChoreAgent &other)
    : mAgentName(other.mAgentName), mAABinding(other.mAABinding), mFlags(other.mFlags), mResources(other.mResources),
      mAttachment(other.mAttachment) {}

// The index is not checked against the chore's list; that is up to the caller. An index already
// present leaves the list and its order unchanged.
void ChoreAgent::AddResourceIndex(int index) {
    for (int i = 0; i < mResources.GetSize(); ++i)
        if (mResources[i] == index)
            return;
    const int32_t capacity = mResources.GetCapacity();
    if (mResources.GetSize() == capacity)
        mResources.GrowBy(capacity > 10 ? capacity : 10);
    mResources.Add(index);
}

// Removing 1 from {0, 1, 3, 1} gives {0, 2}: both 1s go and the 3 follows its resource down.
// Repeated entries are handled because a list that was read from a stream has not passed the check
// in AddResourceIndex.
void ChoreAgent::RemoveResourceIndex(int index) {
    for (int i = 0; i < mResources.GetSize();) {
        if (mResources[i] == index) {
            mResources.RemoveAt(i); // the same position is examined again
            continue;
        }
        if (mResources[i] > index)
            --mResources[i];
        ++i;
    }
}

// An agent has nothing beyond its members to store. The result is passed on unchanged, and Chore's
// record reader relies on it to stop at a bad agent.
int ChoreAgent::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData) {
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
}

// The two symbols are stored in this order, the actor before the agent.
void ActorAgentBinding::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sActor, sAgent;
    MetaBuilder<ActorAgentBinding>(pDesc)
        .Member<Symbol>(sActor, "mActorName", int32_t(offsetof(ActorAgentBinding, mActorName)))
        .Member<Symbol>(sAgent, "mAgentName", int32_t(offsetof(ActorAgentBinding, mAgentName)));
}

// The call order fixes the order in the stream, so it has to stay as it is for stored attachments
// to read back.
void ChoreAgent::Attachment::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sDoAttach, sTo, sToNode, sPos, sQuat, sPreserve, sLeave;
    const Attachment probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Attachment>(pDesc)
        .Member<bool>(sDoAttach, "mbDoAttach", OffsetOf(probe, &Attachment::mbDoAttach))
        .Member<String>(sTo, "mAttachTo", OffsetOf(probe, &Attachment::mAttachTo), eMetaMemberFlag1000)
        .Member<String>(sToNode, "mAttachToNode", OffsetOf(probe, &Attachment::mAttachToNode))
        .Member<Vector3>(sPos, "mAttachPos", OffsetOf(probe, &Attachment::mAttachPos))
        .Member<Quaternion>(sQuat, "mAttachQuat", OffsetOf(probe, &Attachment::mAttachQuat))
        .Member<bool>(sPreserve, "mbAttachPreserveWorldPos", OffsetOf(probe, &Attachment::mbAttachPreserveWorldPos))
        .Member<bool>(sLeave, "mbLeaveAttachedWhenComplete", OffsetOf(probe, &Attachment::mbLeaveAttachedWhenComplete));
}

// The stored order is not the declared one: mAABinding is declared before mFlags but comes last
// here. Moving a call would make existing agent records read wrongly.
void ChoreAgent::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChore, sName, sFlags, sResources, sAttachment, sBinding;
    // A default agent serves only to measure member offsets and belongs to no chore.
    const ChoreAgent probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<ChoreAgent>(pDesc)
        .Operation<eMetaOpLoadDependantResources>(&NothingToLoad)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<Ptr<Chore>>(sChore, "mpChore", OffsetOf(probe, &ChoreAgent::mpChore))
        .Member<String>(sName, "mAgentName", OffsetOf(probe, &ChoreAgent::mAgentName))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &ChoreAgent::mFlags))
        .Member<DCArray<int>>(sResources, "mResources", OffsetOf(probe, &ChoreAgent::mResources))
        .Member<Attachment>(sAttachment, "mAttachment", OffsetOf(probe, &ChoreAgent::mAttachment))
        .Member<ActorAgentBinding>(sBinding, "mAABinding", OffsetOf(probe, &ChoreAgent::mAABinding));
}

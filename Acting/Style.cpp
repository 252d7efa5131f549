// The style module's controllers of the style idle and guide.
#include "Acting/Style.h"

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Scene/Agent.h"

const Symbol &Style::StyleIdleName() {
    static const Symbol *sName = new Symbol("Style Idle");
    return *sName;
}

const Symbol &Style::StyleGuideName() {
    static const Symbol *sName = new Symbol("Style Guide");
    return *sName;
}

bool Style::AddAnimatedValue(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    if (controller == nullptr || value == nullptr)
        return true;
    const bool idle = value->mName == StyleIdleName();
    if (!idle && value->mName != StyleGuideName())
        return true;
    Ptr<PlaybackController> &held = idle ? mpIdleController : mpGuideController;
    if (held != nullptr) {
        ConsoleOut(2) << "Style::AddAnimatedValue"
                      << (idle ? " Warning, > 1 chore with style idle animation attempted to play on agent: "
                               : " Warning, > 1 chore with style guide animation attempted to play on agent: ")
                      << (mpAgent != nullptr ? mpAgent->mName : String()) << "\n";
        return false;
    }
    held = controller;
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            if (!props->ExistKey(value->mName, true))
                props->CreateKey(value->mName, GetMetaClassDescription<String>());
    return true;
}

void Style::RemoveAnimatedValue(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    if (mpIdleController.get() == controller)
        mpIdleController = nullptr;
    else if (mpGuideController.get() == controller)
        mpGuideController = nullptr;
}

void Style::InitMetaClassDescription(MetaClassDescription *pDesc) { MetaBuilder<Style> describe(pDesc); }

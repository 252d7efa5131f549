#include "Dialog/Classic/ExchangeChoreGeneration.h"

#include <cmath>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Acting/StyleGuide.h"
#include "Core/Console.h"
#include "Core/Math/Range.h"
#include "Core/SymbolText.h"
#include "Dialog/Classic/DialogElements.h"
#include "Dialog/Classic/DialogResource.h"
#include "GameApp/GameEngine.h"
#include "Resource/Archive/DirectoryZip.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

constexpr const char kChannel[] = "Dialog System";
constexpr const char kGenerate[] = "DialogExchange::GenerateChoreContents";

// Whether the resource name ends in the language records' extension, letter case ignored.
bool IsLanguageTrackName(const String &name) {
    const char *extension = GetMetaClassDescription<LanguageResource>()->mpExt;
    return name.Extension().EqualsNoCase(String(extension != nullptr ? extension : "langres"));
}

// The chore of the handle, loaded on demand; null when it names nothing that loads.
Chore *ReachChore(const Handle<Chore> &handle) {
    if (handle.GetObjectName().empty())
        return nullptr;
    return handle.GetObject();
}

// The chore agent of that name, made (bound to nothing, playing nothing) when the chore has none.
ChoreAgent *FindOrAddAgent(Chore &chore, const String &name) {
    if (ChoreAgent *agent = chore.GetChoreAgent(chore.FindAgent(name)))
        return agent;
    auto *agent = new ChoreAgent();
    agent->mAgentName = name;
    if (!chore.AddAgent(agent))
        return nullptr;
    return agent;
}

// The game's actor map for one pass over the lines, which asks it per line: reached once, on the
// first question, and kept locked when that was quiet; otherwise every question takes the
// mapper's own path (and its warnings).
class PassActorMap {
public:
    bool IsActionActor(const String &actor) {
        ActorAgentMapper *map = Reach();
        return map != nullptr ? map->IsActionActor(actor) : ActorAgentMapper::GameIsActionActor(actor);
    }
    String ActorToAgent(const String &actor) {
        ActorAgentMapper *map = Reach();
        return map != nullptr ? map->ActorToAgent(actor) : ActorAgentMapper::GameActorToAgent(actor);
    }

private:
    ActorAgentMapper *Reach() {
        if (!mbTried) {
            mbTried = true;
            mpMap = FindQuietGameActorMap(mHold);
        }
        return mpMap;
    }

    bool mbTried = false;
    HandleLock<ActorAgentMapper> mHold;
    ActorAgentMapper *mpMap = nullptr;
};

float DefaultPauseLength() {
    float length = ExchangeChoreGeneration::kDefaultPause;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<float>(Symbol(ExchangeChoreGeneration::kPauseDefaultKey), length, 1);
    return length;
}

// The pause commands of a line's text: each "{...}" span that parses as a pause for the
// speaker, its position the span's first offset over the text's length.
void CollectPauses(const LanguageResource &record, ActingCommandSequence &out) {
    const String text = record.GetText();
    DCArray<String> spans;
    DCArray<Range> ranges;
    GetDelimitedStrings(text, spans, "{", "}", &ranges);
    for (int i = 0; i < spans.GetSize(); ++i) {
        String command = spans[i];
        command.Trim();
        ActingCommandSequence::Context *context = out.mContexts.Emplace();
        if (context == nullptr)
            return;
        const bool parsed = context->Parse(command, record.mPrefix);
        if (parsed && !text.empty())
            context->mPosition = static_cast<float>(ranges[i].min) / static_cast<float>(text.size());
        if (!parsed || context->mMode != ActingCommandSequence::Context::eModePause)
            out.mContexts.RemoveAt(out.mContexts.GetSize() - 1);
    }
}

} // namespace

// ---- The two agent passes ----------------------------------------------------------------

void DialogExchange::PrepChoreAgents(const DCArray<LineInfo> &records) {
    Chore *chore = ReachChore(mhChore);
    if (chore == nullptr) {
        ConsoleOut(0, kChannel) << "DialogExchange::PrepChoreAgents"
                                << " Error - PrepChoreAgents called with a bad chore handle\n";
        return;
    }
    DCArray<String> names;
    chore->GetAgentNames(names);
    for (int n = 0; n < names.GetSize(); ++n) {
        ChoreAgent *agent = chore->GetChoreAgent(chore->FindAgent(names[n]));
        if (agent == nullptr)
            continue;
        bool named = false;
        for (int r = 0; r < records.GetSize() && !named; ++r)
            named = agent->mAgentName.EqualsNoCase(records[r].mAgentName);
        if (!named)
            continue;
        agent->mAABinding.Clear();
        // Removing a resource renumbers every agent's list, this one's included: step back one
        // place after each removal so that no entry is skipped.
        for (int i = 0; i < agent->mResources.GetSize(); ++i) {
            const int index = agent->mResources[i];
            if (index < 0 || index >= chore->GetNumResources())
                continue;
            if (IsLanguageTrackName(chore->GetResource(index)->mResName)) {
                chore->RemoveResource(index);
                --i;
            }
        }
    }
}

void DialogExchange::AutoActChoreAgents(const DCArray<LineInfo> &records) {
    Chore *chore = ReachChore(mhChore);
    if (chore == nullptr) {
        ConsoleOut(0, kChannel) << "DialogExchange::AutoActChoreAgents"
                                << ": Error, called with invalid chore handle\n";
        return;
    }
    PassActorMap actors;
    for (int r = 0; r < records.GetSize(); ++r) {
        const LineInfo &record = records[r];
        // A record whose agent the chore lacks binds nothing (generation makes every agent).
        ChoreAgent *agent = chore->GetChoreAgent(chore->FindAgent(record.mAgentName));
        if (agent == nullptr || record.mpTextProxy == nullptr)
            continue;
        const String actor = record.mpTextProxy->GetPrefix(false);
        if (actors.IsActionActor(actor))
            continue;
        // Remembered, so that a later warning can name the bound actor.
        const Symbol actorSymbol = SymbolText::Remember(actor.c_str());
        ActorAgentBinding &binding = agent->mAABinding;
        if (binding.mActorName == Symbol()) {
            binding.mActorName = actorSymbol;
            binding.mAgentName = SymbolText::Remember(chore->mName.c_str());
        } else if (!(binding.mActorName == actorSymbol)) {
            const String bound = SymbolText::Describe(binding.mActorName);
            ConsoleOut(0) << "Warning - In Chore \"" << mhChore.GetObjectName() << "\", Chore agent \""
                          << record.mAgentName << "\" is associated with more than one actor: \"" << bound
                          << "\" and \"" << actor << "\".  Chore will use \"" << bound << "\".\n";
        }
    }
}

// ---- Generation --------------------------------------------------------------------------

bool DialogExchange::GenerateChoreContents(const Map<String, StyleGuideRef> *styles) {
    int records = 0;
    if (!RebuildChoreContents(styles, &records))
        return false;
    // Lines of action actors only: the chore was emptied, and nothing is saved.
    if (records == 0)
        return true;
    if (ExchangeChoreGeneration::IsInArchive(mhChore.GetObjectName())) {
        ConsoleOut(0, kChannel) << kGenerate << ": Error, chore \"" << mhChore.GetObjectName()
                                << "\" lies inside an archive and cannot be saved.\n";
        return false;
    }
    return mhChore.QuickSave();
}

bool DialogExchange::RebuildChoreContents(const Map<String, StyleGuideRef> *styles, int *recordCount) {
    if (recordCount != nullptr)
        *recordCount = 0;
    // The chore, emptied.
    Chore *chore = ReachChore(mhChore);
    if (chore == nullptr) {
        ConsoleOut(0, kChannel) << kGenerate << "Error, GenerateChore called with invalid chore handle\n";
        return false;
    }
    chore->RemoveAll();

    // One record per line of a speaking actor. The cache holds the references made here; its
    // nodes stay where they are while it grows, so the records may point into it.
    const Map<String, StyleGuideRef> &styleMap = styles != nullptr ? *styles : mStyleMap;
    Map<String, StyleGuideRef> styleCache;
    DCArray<LineInfo> records;
    PassActorMap actors;
    for (int e = 0; e < mElems.GetSize(); ++e) {
        if (mElems[e].mType != eLine || mpResource == nullptr)
            continue;
        DialogLine *line = mpResource->GetResLine(mElems[e].mID);
        if (line == nullptr)
            continue;
        String actor = line->mLangResProxy.GetPrefix(false);
        actor.ToLower();
        if (actors.IsActionActor(actor))
            continue;
        String agentName = actors.ActorToAgent(actor);
        if (agentName.empty()) {
            agentName = actor;
            ConsoleOut(0, kChannel) << "Warning: no actor to agent map set up for agent \"" << actor << "\"\n";
        }
        StyleGuideRef *reference = const_cast<StyleGuideRef *>(styleMap.GetValue(actor));
        if (reference == nullptr)
            reference = styleCache.GetValue(actor);
        if (reference == nullptr) {
            Handle<StyleGuide> guide(actor + "." + StyleGuide::kExtension);
            if (guide.GetObject() == nullptr) {
                ConsoleOut(0, kChannel) << kGenerate << ": Error, Unable to locate style guide for actor " << actor
                                        << ".\n";
            } else {
                StyleGuideRef made;
                made.SetStyleGuide(guide);
                styleCache.Insert(actor, made);
                reference = styleCache.GetValue(actor);
            }
        }
        LineInfo *record = records.Emplace();
        if (record == nullptr) {
            ConsoleOut(0, kChannel) << kGenerate << ": Error, no room for the line records of \""
                                    << mhChore.GetObjectName() << "\"; it is not saved.\n";
            return false;
        }
        record->mAgentName = agentName;
        record->mpStyleRef = reference;
        record->mpTextProxy = &line->mLangResProxy;
        if (reference != nullptr) {
            reference->Resolve();
            if (reference->mhStyleGuide.GetObject() == nullptr)
                ConsoleOut(0, kChannel) << kGenerate << ": Error, Style guide handle is not set for actor " << actor
                                        << ".  Cannot process line b/c agent is unknown.\n";
            else if (agentName.empty())
                ConsoleOut(0, kChannel) << kGenerate << ": Error, Style guide for actor " << actor
                                        << " unknown due to lack of actor/agent map entry.  Cannot process line b/c "
                                           "agent is unknown.\n";
        }
    }
    if (recordCount != nullptr)
        *recordCount = records.GetSize();
    if (records.IsEmpty())
        return true;

    // Every speaking agent exists before the passes (the emptied chore has none), in the order
    // of the lines that first name them.
    bool whole = true;
    for (int r = 0; r < records.GetSize(); ++r)
        whole = FindOrAddAgent(*chore, records[r].mAgentName) != nullptr && whole;

    // Prepare the chore's agents, fill it, and finish it.
    PrepChoreAgents(records);
    whole = GenerateChoreContents(records) && whole;
    AutoActChoreAgents(records);
    if (!whole)
        ConsoleOut(0, kChannel) << kGenerate << ": Error, chore \"" << mhChore.GetObjectName()
                                << "\" could not be rebuilt whole; it is not saved.\n";
    return whole;
}

bool DialogExchange::GenerateChoreContents(const DCArray<LineInfo> &records) {
    Chore *chore = ReachChore(mhChore);
    if (chore == nullptr)
        return false;

    // a. The pause commands of every line. Each line's text is looked up once here and kept for
    // the timeline: nothing below changes the language records.
    DCArray<ActingCommandSequence> sequences;
    DCArray<LanguageResource *> texts;
    for (int r = 0; r < records.GetSize(); ++r) {
        ActingCommandSequence *sequence = sequences.Emplace();
        if (sequence == nullptr)
            return false;
        LanguageResource *text = records[r].mpTextProxy != nullptr ? records[r].mpTextProxy->GetLanguageResource()
                                                                   : nullptr;
        if (!texts.Add(text))
            return false;
        if (text != nullptr)
            CollectPauses(*text, *sequence);
    }

    // b, c. The timeline, in single precision.
    const float defaultPause = DefaultPauseLength();
    const TRange<float> gap(ExchangeChoreGeneration::kGapMin, ExchangeChoreGeneration::kGapMax);
    float cursor = 0.0f;
    float previousStart = 0.0f;
    float carried = 0.0f;
    bool carry = false;
    bool whole = true;
    const String pauseTimeKey("pausetime");
    for (int k = 0; k < records.GetSize(); ++k) {
        float leadIn = 0.0f;
        float inner = 0.0f;
        bool hasLeadIn = false;
        bool hasInner = false;
        const DCArray<ActingCommandSequence::Context> &pauses = sequences[k].mContexts;
        for (int p = 0; p < pauses.GetSize(); ++p) {
            float length = 0.0f;
            if (!pauses[p].GetFloat(pauseTimeKey, length))
                length = defaultPause;
            if (std::fabs(static_cast<double>(pauses[p].mPosition)) < ExchangeChoreGeneration::kLeadInEpsilon) {
                leadIn += length;
                hasLeadIn = true;
            } else {
                inner += length;
                hasInner = true;
            }
        }
        LanguageResource *text = texts[k];
        if (text == nullptr)
            continue;

        // The speaking agent and the line's own track.
        ChoreAgent *agent = FindOrAddAgent(*chore, records[k].mAgentName);
        auto *track = new ChoreResource();
        track->mVersion = 1;
        track->mResName = text->GetName();
        track->mhObject.SetByName(track->mResName);
        track->mResLength = text->GetLength();
        const int trackIndex = chore->GetNumResources();
        if (agent == nullptr || !chore->AddResource(track)) {
            whole = false;
            continue;
        }

        const float floor = previousStart + (k > 0 ? ExchangeChoreGeneration::kMinStartStep : 0.0f);
        if (hasLeadIn) {
            carried += leadIn;
            cursor += carried;
            cursor = cursor < floor ? floor : cursor;
        } else if (carry) {
            cursor += carried;
            cursor = cursor < floor ? floor : cursor;
        } else if (k > 0) {
            cursor += gap.Random();
        }
        previousStart = cursor;
        carried = 0.0f;
        carry = false;
        agent->AddResourceIndex(trackIndex);
        ChoreResource::Block *block = track->mBlocks.Emplace(cursor, cursor + track->mResLength, false, 1.0f, false);
        if (block == nullptr)
            whole = false;
        if (hasInner) {
            carry = true;
            carried = inner;
        }
        cursor += track->mResLength;
    }
    // The chore lasts to its last block's end.
    chore->SetLength(0.0f);
    return whole;
}

// ---- Tools -----------------------------------------------------------------------------------

namespace ExchangeChoreGeneration {

bool IsInArchive(const String &fileName) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || fileName.empty())
        return false;
    Ptr<FileSys_Directory> directory = fileSystem->FindDirectoryOfFile(fileName);
    FileSys_Directory *found = directory.get();
    return dynamic_cast<QVArchive *>(found) != nullptr || dynamic_cast<DirectoryZip *>(found) != nullptr;
}

int GenerateAll(DialogResource &resource, int *generated) {
    int failed = 0;
    int made = 0;
    resource.UpdateStyleGuides();
    for (auto &entry : resource.mResExchanges) {
        DialogExchange *exchange = entry.second.get();
        if (exchange == nullptr || exchange->mhChore.GetObjectName().empty())
            continue;
        if (exchange->GenerateChoreContents(static_cast<const Map<String, StyleGuideRef> *>(nullptr)))
            ++made;
        else
            ++failed;
    }
    if (generated != nullptr)
        *generated = made;
    return failed;
}

} // namespace ExchangeChoreGeneration

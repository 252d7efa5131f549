// The demo's graph dialogs and dialog-system settings as text recipes, read into the engine's
// own objects (which demo-pack then writes). tools/generators/dlog_resources.py reads the same
// dialog recipes; the dialog tests check that both give the same bytes.
//
// A dialog recipe, one statement per line ('#' starts a comment, '-' is the null id):
//     dialog NAME ID                      the dialog's resource name and id (first)
//     languages                           the dialog's lines come from its per-language
//                                         databases ("NAME_english.landb", ...; mFlags bit 0x4),
//                                         not from its own embedded records
//     folder ID NAME                      a folder (its name a Symbol's text)
//     chain CHILD-ID FIRST-NODE-ID        a chain head in the last folder
//     node KIND ID NAME PREV NEXT FIRST   a node (KIND: start, exit, exchange, choices, text, logic,
//                                         jump, conditional, wait; FIRST 1: the first node of its
//                                         chain);
//                                         its chain-context type is the one its kind's factory gives
//     set VALUE KEY...                    the last logic node's rule sets the game-logic key KEY
//                                         (the rest of the line) to the bool VALUE (true, false)
//     jump NAME MODE                      the last jump node goes to the node named NAME; MODE:
//                                         execute (jump and run on), return (run the target's
//                                         chain, then come back and go on after the jump)
//     case ID NAME LINK                   a case of the last conditional node
//     visible VALUE KEY...                the last case is visible only while the game-logic key
//                                         KEY (the rest of the line) holds the bool VALUE
//     chore NAME                          the last exchange's chore
//     line ID RECORD                      a line of the last exchange (its language record id),
//                                         and an entry naming it
//     choice ID NAME LINK                 a choice of the last choices node
//     input ID                            an input condition (its id ID) of the last choice, or of
//                                         the last wait node when it comes after that choice: a
//                                         choice with one is taken only when the player picks it,
//                                         a wait node with one holds until it is met
//     display TEXT...                     the last choice's display text (the rest of the line),
//                                         its user property "Choice Display Text"
//     text RECORD                         the last text node's language record
// The project ids are 0, so the bytes do not depend on the tool's project. Other node kinds are
// not offered: a recipe naming one is refused.
//
// A settings recipe ("dialog_system_settings.dss.txt"):
//     user CATEGORY SET.prop              a group of user properties
//     production CATEGORY SET.prop        a group of production properties
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include "Animation/Chores/Chore.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/Graph/DlgObjectProps.h"
#include "Resource/Rules/Rules.h"

namespace dialog_recipe {

inline DlgObjID RecipeID(const std::string &word) { return word == "-" ? DlgObjID() : DlgObjID(Symbol(word.c_str())); }

// A whole decimal number (no sign for records), or false.
inline bool RecipeNumber(const std::string &word, long long low, long long high, long long &out) {
    if (word.empty())
        return false;
    char *end = nullptr;
    out = std::strtoll(word.c_str(), &end, 10);
    return end != nullptr && *end == '\0' && out >= low && out <= high;
}

// A new node of a recipe's kind, or null for a kind the recipes do not offer.
inline DlgNode *RecipeNode(const std::string &kind) {
    if (kind == "start")
        return new DlgNodeStart();
    if (kind == "exit")
        return new DlgNodeExit();
    if (kind == "exchange")
        return new DlgNodeExchange();
    if (kind == "choices")
        return new DlgNodeChoices();
    if (kind == "text")
        return new DlgNodeText();
    if (kind == "logic")
        return new DlgNodeLogic();
    if (kind == "jump")
        return new DlgNodeJump();
    if (kind == "conditional")
        return new DlgNodeConditional();
    if (kind == "wait")
        return new DlgNodeWait();
    return nullptr;
}

// "VALUE KEY..." of a set or visible statement: the bool and the key (the rest of the line, its
// words joined by single spaces); false when either is missing.
inline bool RecipeKeyValue(std::istringstream &rest, const std::string &value, bool &out, std::string &key) {
    if (value != "true" && value != "false")
        return false;
    out = value == "true";
    key.clear();
    for (std::string word; rest >> word;)
        key += (key.empty() ? "" : " ") + word;
    return !key.empty();
}

// The rest of a statement's line, its words joined by single spaces.
inline std::string RecipeRest(std::istringstream &rest) {
    std::string joined;
    for (std::string word; rest >> word;)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// One item of a rule group: the game-logic set's KEY given the bool VALUE (to set, or to test
// for equality).
inline void RecipeLogicKey(LogicGroup &group, const std::string &key, bool value) {
    LogicGroup::LogicItem *item = group.GetItem(String(kGameLogicItemName), true);
    item->SetKeyValue<bool>(Symbol(key.c_str()), value);
}

// Fills an empty dialog; false with a message naming the line when the recipe cannot be read.
inline bool ReadDialog(const std::string &text, Dlg &dialog, std::string &error) {
    dialog.mProjectID = 0;
    dialog.mLangDB.mProjectID = 0;
    std::istringstream lines(text);
    std::string line;
    DlgFolder *folder = nullptr;
    DlgNode *last = nullptr;
    DlgConditionalCase *lastCase = nullptr;
    DlgChoice *lastChoice = nullptr;
    // The condition set an "input" statement adds to: the last choice or wait node read.
    DlgConditionSet *lastConditions = nullptr;
    bool named = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string statement, a, b, c, d, e, f;
        if (!(words >> statement))
            continue;
        if (statement == "set" || statement == "visible")
            words >> a;
        else if (statement == "display")
            a = RecipeRest(words);
        else
            words >> a >> b >> c >> d >> e >> f;
        bool keyValue = false;
        std::string key;
        auto *exchange = dynamic_cast<DlgNodeExchange *>(last);
        if (statement == "dialog" && !b.empty()) {
            dialog.mName = a.c_str();
            dialog.mDlgObjID = RecipeID(b);
            named = true;
        } else if (statement == "languages" && a.empty() && named) {
            dialog.mFlags.Set(Dlg::kExternalLanguageDB);
        } else if (statement == "folder" && !a.empty()) {
            folder = new DlgFolder();
            folder->mDlgObjID = RecipeID(a);
            folder->mName = b.empty() || b == "-" ? Symbol() : Symbol(b.c_str());
            dialog.AddFolder(folder);
        } else if (statement == "chain" && !b.empty() && folder != nullptr) {
            auto *head = new DlgFolderChild();
            head->mDlgObjID = RecipeID(a);
            head->SetLink(RecipeID(b));
            folder->AddChild(head);
        } else if (DlgNode *node = statement == "node" && (f == "0" || f == "1") ? RecipeNode(a) : nullptr) {
            node->mDlgObjID = RecipeID(b);
            node->mName = c == "-" ? Symbol() : Symbol(c.c_str());
            node->mPrev.mDlgObjID = RecipeID(d);
            node->mNext.mDlgObjID = RecipeID(e);
            if (f == "1")
                node->mFlags.Set(DlgNode::eFirstInChain);
            // The chain-context type a factory gives: Action for kinds with class flag 0x01, Data
            // for those with 0x04 (without the property parents a factory's node also looks up).
            const uint32_t flags = node->GetClassFlags();
            node->SetChainContextType((flags & DlgNode::eClassAction) != 0 ? eDlgCCAction
                                      : (flags & DlgNode::eClassData) != 0 ? eDlgCCData
                                                                           : eDlgCCUnspecified);
            dialog.AddNode(node);
            last = node;
            lastConditions = dynamic_cast<DlgNodeWait *>(node);
            lastChoice = nullptr;
        } else if (statement == "chore" && !a.empty() && exchange != nullptr) {
            exchange->mhChore = Handle<Chore>(String(a.c_str()));
        } else if (long long id = 0, record = 0; statement == "line" && exchange != nullptr &&
                                                   RecipeNumber(a, 1, 0x7FFFFFFE, id) &&
                                                   RecipeNumber(b, 0, 0xFFFFFFFF, record)) {
            DlgLineCollection *collection = exchange->GetOrCreateLineCollection();
            DlgLine &recipeLine = collection->mLines[static_cast<int32_t>(id)];
            recipeLine.miUniqueID = static_cast<int32_t>(id);
            recipeLine.mLangResProxy.mID = static_cast<uint32_t>(record);
            if (collection->miNextUniqueID <= id)
                collection->miNextUniqueID = static_cast<int32_t>(id + 1);
            exchange->mEntries.Add({static_cast<int32_t>(id), DlgNodeExchange::Entry::eLine});
        } else if (statement == "choice" && !c.empty() && dynamic_cast<DlgNodeChoices *>(last) != nullptr) {
            auto *choice = new DlgChoice();
            choice->mDlgObjID = RecipeID(a);
            choice->mName = b == "-" ? Symbol() : Symbol(b.c_str());
            choice->SetLink(RecipeID(c));
            static_cast<DlgNodeChoices *>(last)->mChoices.AddChild(choice);
            lastChoice = choice;
            lastConditions = choice;
        } else if (statement == "input" && !a.empty() && b.empty() && lastConditions != nullptr) {
            auto *input = new DlgConditionInput();
            input->mDlgObjID = RecipeID(a);
            lastConditions->AddCondition(input);
        } else if (statement == "display" && !a.empty() && lastChoice != nullptr) {
            PropertySet *user = lastChoice->mDlgObjectProps.GetProps(DlgObjectProps::eUserProps);
            user->SetKeyValue<String>(Symbol("Choice Display Text"), String(a.c_str()));
        } else if (long long record = 0; statement == "text" && dynamic_cast<DlgNodeText *>(last) != nullptr &&
                                         RecipeNumber(a, 0, 0xFFFFFFFF, record)) {
            static_cast<DlgNodeText *>(last)->mLangResProxy.mID = static_cast<uint32_t>(record);
        } else if (statement == "set" && dynamic_cast<DlgNodeLogic *>(last) != nullptr &&
                   RecipeKeyValue(words, a, keyValue, key)) {
            RecipeLogicKey(static_cast<DlgNodeLogic *>(last)->mRule.mActions, key, keyValue);
        } else if (statement == "jump" && dynamic_cast<DlgNodeJump *>(last) != nullptr && !a.empty() &&
                   (b == "execute" || b == "return")) {
            auto *jump = static_cast<DlgNodeJump *>(last);
            jump->mJumpToName = Symbol(a.c_str());
            jump->mJumpTargetClass = DlgNodeJump::eToName;
            jump->mJumpBehavior = b == "execute" ? DlgNodeJump::eJumpAndExecute : DlgNodeJump::eJumpExecuteAndReturn;
        } else if (statement == "case" && !c.empty() && dynamic_cast<DlgNodeConditional *>(last) != nullptr) {
            auto *entry = new DlgConditionalCase();
            entry->mDlgObjID = RecipeID(a);
            entry->mName = b == "-" ? Symbol() : Symbol(b.c_str());
            entry->SetLink(RecipeID(c));
            static_cast<DlgNodeConditional *>(last)->mCases.AddChild(entry);
            lastCase = entry;
        } else if (statement == "visible" && lastCase != nullptr && RecipeKeyValue(words, a, keyValue, key)) {
            RecipeLogicKey(lastCase->mVisCond.GetRule()->mConditions, key, keyValue);
        } else {
            error = "line " + std::to_string(number) + ": cannot read \"" + statement + "\"";
            return false;
        }
    }
    if (!named) {
        error = "no \"dialog\" statement";
        return false;
    }
    dialog.RebuildChildParentMap();
    return true;
}

inline bool ReadSettings(const std::string &text, DlgSystemSettings &settings, std::string &error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string kind, set;
        int32_t category = 0;
        if (!(words >> kind))
            continue;
        if (!(words >> category >> set) || (kind != "user" && kind != "production")) {
            error = "line " + std::to_string(number) + ": cannot read \"" + kind + "\"";
            return false;
        }
        DlgObjectPropsMap &map = kind == "user" ? settings.mPropsMapUser : settings.mPropsMapProduction;
        DlgObjectPropsMap::GroupDefinition *definition = map.AddGroupDefinition();
        definition->mGroupCat = category;
        definition->mhProps = Handle<PropertySet>(String(set.c_str()));
    }
    return true;
}

} // namespace dialog_recipe

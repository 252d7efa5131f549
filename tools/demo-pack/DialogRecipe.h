// The demo's graph dialogs and dialog-system settings as text recipes, read into the engine's
// own objects (which demo-pack then writes). tools/generators/dlog_resources.py reads the same
// dialog recipes; the dialog tests check that both give the same bytes.
//
// A dialog recipe, one statement per line ('#' starts a comment, '-' is the null id):
//     dialog NAME ID                      the dialog's resource name and id (first)
//     folder ID NAME                      a folder (its name a Symbol's text)
//     chain CHILD-ID FIRST-NODE-ID        a chain head in the last folder
//     node KIND ID NAME PREV NEXT FIRST   a node (KIND: start, exit, exchange, choices, text;
//                                         FIRST 1: the first node of its chain); its chain-context
//                                         type is the one its kind's factory gives
//     chore NAME                          the last exchange's chore
//     line ID RECORD                      a line of the last exchange (its language record id),
//                                         and an entry naming it
//     choice ID NAME LINK                 a choice of the last choices node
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
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Dialog/Graph/DlgObjectProps.h"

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
    return nullptr;
}

// Fills an empty dialog; false with a message naming the line when the recipe cannot be read.
inline bool ReadDialog(const std::string &text, Dlg &dialog, std::string &error) {
    dialog.mProjectID = 0;
    dialog.mLangDB.mProjectID = 0;
    std::istringstream lines(text);
    std::string line;
    DlgFolder *folder = nullptr;
    DlgNode *last = nullptr;
    bool named = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string statement, a, b, c, d, e, f;
        if (!(words >> statement))
            continue;
        words >> a >> b >> c >> d >> e >> f;
        auto *exchange = dynamic_cast<DlgNodeExchange *>(last);
        if (statement == "dialog" && !b.empty()) {
            dialog.mName = a.c_str();
            dialog.mDlgObjID = RecipeID(b);
            named = true;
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
        } else if (long long record = 0; statement == "text" && dynamic_cast<DlgNodeText *>(last) != nullptr &&
                                         RecipeNumber(a, 0, 0xFFFFFFFF, record)) {
            static_cast<DlgNodeText *>(last)->mLangResProxy.mID = static_cast<uint32_t>(record);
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

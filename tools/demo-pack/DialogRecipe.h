// The demo's graph dialogs and dialog-system settings as text recipes, read into the engine's
// own objects (which demo-pack then writes). tools/generators/dlog_resources.py reads the same
// dialog recipes; the dialog tests check that both give the same bytes.
//
// A dialog recipe, one statement per line ('#' starts a comment, '-' is the null id):
//     dialog NAME ID                      the dialog's resource name and id (first)
//     folder ID NAME                      a folder (its name a Symbol's text)
//     chain CHILD-ID FIRST-NODE-ID        a chain head in the last folder
// The project ids are 0, so the bytes do not depend on the tool's project. Node kinds are not
// offered yet: a recipe naming a node is refused.
//
// A settings recipe ("dialog_system_settings.dss.txt"):
//     user CATEGORY SET.prop              a group of user properties
//     production CATEGORY SET.prop        a group of production properties
#pragma once

#include <sstream>
#include <string>

#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgObjectProps.h"

namespace dialog_recipe {

inline DlgObjID RecipeID(const std::string &word) { return word == "-" ? DlgObjID() : DlgObjID(Symbol(word.c_str())); }

// Fills an empty dialog; false with a message naming the line when the recipe cannot be read.
inline bool ReadDialog(const std::string &text, Dlg &dialog, std::string &error) {
    dialog.mProjectID = 0;
    dialog.mLangDB.mProjectID = 0;
    std::istringstream lines(text);
    std::string line;
    DlgFolder *folder = nullptr;
    bool named = false;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string statement, a, b;
        if (!(words >> statement))
            continue;
        words >> a >> b;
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

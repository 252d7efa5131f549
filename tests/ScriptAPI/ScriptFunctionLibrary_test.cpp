// The library's registration against the table of every global function by family
// (tests/data/scriptapi/script_functions.txt, written by tools/script-function-list.py from the text
// of the registration lists): the families in order, each listed name registered by its own
// family's lists and by no other, nothing registered that the table lacks, and every name a
// global C function of a fresh script state. Names whose functions are still to be built sit on
// the allow-list (open_script_functions.txt); an allowed name that gets registered must leave it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

struct Entry {
    int family = 0;
    std::string familyName;
    std::string name;
};

std::vector<Entry> ReadTable() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/tests/data/scriptapi/script_functions.txt");
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry entry;
        std::string number;
        std::getline(fields, number, '\t');
        std::getline(fields, entry.familyName, '\t');
        std::getline(fields, entry.name);
        entry.family = std::stoi(number);
        entries.push_back(entry);
    }
    return entries;
}

std::set<std::string> ReadOpen() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/tests/data/scriptapi/open_script_functions.txt");
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    return names;
}

// The names each family's lists register, and the family of each registered name.
std::map<std::string, int> RegisteredNames(std::vector<std::string> &twice) {
    std::map<std::string, int> names;
    const auto &families = GetScriptFunctionFamilies();
    for (int f = 0; f < kScriptFunctionFamilyCount; ++f)
        for (const ScriptFunctionList *list : families[f].mLists)
            for (int i = 0; list != nullptr && i < list->mCount; ++i)
                if (!names.emplace(list->mpRecords[i].mpName, f + 1).second)
                    twice.push_back(list->mpRecords[i].mpName);
    return names;
}

TEST(ScriptFunctionLibrary, TheTableHoldsEightHundredSeventyFiveNamesInFortyFiveFamilies) {
    const std::vector<Entry> table = ReadTable();
    ASSERT_EQ(table.size(), 875u);
    std::set<std::string> names;
    std::set<int> families;
    for (const Entry &entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
        families.insert(entry.family);
    }
    EXPECT_EQ(families.size(), 45u);
    EXPECT_EQ(*families.begin(), 1);
    EXPECT_EQ(*families.rbegin(), 45);
}

TEST(ScriptFunctionLibrary, TheFamiliesAreRegisteredInTheTablesOrder) {
    const auto &families = GetScriptFunctionFamilies();
    for (const Entry &entry : ReadTable())
        EXPECT_EQ(families[entry.family - 1].mpName, entry.familyName) << entry.name;
}

TEST(ScriptFunctionLibrary, EveryNameIsRegisteredByItsFamilyOnlyAndNothingElseIsRegistered) {
    std::vector<std::string> twice;
    std::map<std::string, int> registered = RegisteredNames(twice);
    EXPECT_TRUE(twice.empty()) << twice.front() << " is registered twice";
    const std::set<std::string> open = ReadOpen();
    std::set<std::string> listed;
    for (const Entry &entry : ReadTable()) {
        listed.insert(entry.name);
        const auto found = registered.find(entry.name);
        if (open.count(entry.name) != 0) {
            EXPECT_EQ(found, registered.end()) << entry.name << " is built: take it off the allow-list";
            continue;
        }
        ASSERT_NE(found, registered.end()) << entry.name << " is not registered";
        EXPECT_EQ(found->second, entry.family) << entry.name << " is registered by another family";
    }
    for (const auto &[name, family] : registered)
        EXPECT_EQ(listed.count(name), 1u) << name << " (family " << family << ") is not a library function";
    for (const std::string &name : open)
        EXPECT_EQ(listed.count(name), 1u) << name << " on the allow-list is not a library function";
}

TEST(ScriptFunctionLibrary, EveryRegisteredNameIsAGlobalCFunctionOfAFreshState) {
    InstallScriptFunctionLibrary();
    InstallScriptFunctionLibrary(); // twice: each list once
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    ASSERT_NE(L, nullptr);
    const std::set<std::string> open = ReadOpen();
    int checked = 0;
    for (const Entry &entry : ReadTable()) {
        lua_getfield(L, LUA_GLOBALSINDEX, entry.name.c_str());
        if (open.count(entry.name) == 0) {
            EXPECT_TRUE(lua_iscfunction(L, -1)) << entry.name;
            ++checked;
        }
        lua_pop(L, 1);
    }
    EXPECT_GT(checked, 0);
    ScriptManager::Shutdown();
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            if (list != nullptr)
                ScriptManager::RemoveFunctionList(list);
}

} // namespace

// demo-pack: makes the demo game's data files from its plain sources, with the engine's own
// writers, into a staging folder that archive-tool then packs:
//
//   demo-pack DEMO_FOLDER STAGING_FOLDER
//
// - DEMO_FOLDER/scripts/NAME.lua becomes NAME.lenc, the enciphered twin the engine's script
//   loader reads: the engine's data cipher over the whole 8-byte blocks, the last 1 to 7 bytes
//   left plain.
// - DEMO_FOLDER/props/NAME.prop.txt becomes NAME.prop, a property set written by the engine's
//   meta stream. Each line is "Key Name = type: value" with the types bool (true/false), int,
//   float, String, Symbol, Vector2 ("x, y"), Vector3 ("x, y, z"), Quaternion ("x, y, z, w"),
//   Color ("r, g, b" or "r, g, b, a"; alpha 1 when not given), Polar ("r, theta, phi"), "String
//   list" (texts separated by ", "; nothing for an empty list), "String set" (the same, as a
//   set of names), "Sound list" (sound file names separated by ", ", as sound handles), SoundReverbPreset (the preset number), Handle<Skeleton> (the file name),
//   AnimOrChore ("none", the empty value, or an animation's or a chore's name), TRange<float>
//   ("min, max"), or any registered type that reads itself from text (an enumeration such as
//   NavCam::EnumMode, by its value name; a handle, by its resource name), or "parent NAME.prop" (the set
//   inherits that one, which must be a prop file of the demo or one already written); '#' starts
//   a comment line. The module sets ("module_*.prop") carry the module flag 0x8000.
// - "module_viewport.prop", "module_after_effect.prop", "module_renderable.prop",
//   "module_light.prop", "module_text.prop", "module_dialog.prop", "module_footsteps.prop",
//   "module_movieplayer.prop", "module_style.prop" and the graph dialogs' choice presentation
//   defaults "module_dlg_choice_presentation.prop" are written by the modules' own default-file
//   writers, before the demo's prop files (which may inherit them).
// - DEMO_FOLDER/rules/NAME.rules.txt becomes NAME.rules, a rules resource written by the
//   engine's meta stream (the game-logic set of a running engine is the one the rules name).
//   Lines ('#' starts a comment line):
//     rule NAME                        starts a rule (its conditions must all hold)
//     if   [ITEM] Key OP type: value   a condition; OP is =, !=, <, >, <= or >= (the item's
//                                      property compared with the target's)
//     then [ITEM] Key OP type: value   an action when the conditions hold; OP is = (set),
//                                      += (add) or -= (subtract)
//     else [ITEM] Key OP type: value   an action when they do not
//     once                             the rule switches itself off once its actions changed
//                                      a value
//   ITEM is "Game Logic" (the game-logic set) or an agent's name (that agent's property set);
//   the types are those of the prop files.
// - DEMO_FOLDER/scenes/NAME.scene.txt becomes NAME.scene, a scene written by the engine's scene
//   writer (the scene's name is NAME.scene). Lines ('#' starts a comment line):
//     reference OTHER.scene            the scene brings in the agents of OTHER.scene
//     agent NAME [PARENT.prop]         an agent entry, its scene properties inheriting PARENT
//     Key Name = type: value           a key of the last entry's scene properties (the types of
//                                      the prop files; "Scene: Start Position" and the other
//                                      start keys place, show and attach the agent)
// - DEMO_FOLDER/input/NAME.imap.txt becomes NAME.imap, an input mapper written by the engine's
//   meta stream. Each line is "CODE KIND FUNCTION" (the engine's input code, the event kind and
//   the script function the mapping calls); '#' starts a comment line.
// - DEMO_FOLDER/skeletons/NAME.skl.txt becomes NAME.skl, a skeleton written by the engine's meta
//   stream. Each line is one joint, in order: "JOINT PARENT X Y Z [AXIS_X AXIS_Y AXIS_Z DEGREES]"
//   (PARENT is "-" for a joint under the root, else an earlier joint's name; X Y Z its position
//   and the optional axis and angle its rotation, relative to the parent); '#' starts a comment
//   line. The rest transforms are derived from the joints (Skeleton::Prepare).
// - DEMO_FOLDER/dialogs/NAME.dlog.txt becomes NAME.dlog, a graph dialog, and
//   DEMO_FOLDER/dialogs/dialog_system_settings.dss.txt becomes "dialog_system_settings.dss", the
//   property groups of dialog objects (the recipes' forms: tools/demo-pack/DialogRecipe.h).
// A second form wraps the demo's chores, animations, phoneme tables and walk boxes, whose bodies
// tools/generators/anim_resources.py writes from the recipes in DEMO_FOLDER/chores/,
// DEMO_FOLDER/animations/ and DEMO_FOLDER/lipsync/, and its acting data (actor-to-agent maps,
// style guides, style-guide maps), whose bodies tools/generators/acting_resources.py writes from
// the recipes in DEMO_FOLDER/acting/, into their files (tools/demo-pack/ChoreBody.h):
//
//   demo-pack --chores BODY_FOLDER STAGING_FOLDER   (each NAME.chore.body becomes NAME.chore,
//                                                    each NAME.anm.body NAME.anm, each
//                                                    NAME.ptable.body NAME.ptable, each
//                                                    NAME.aam.body, NAME.style.body and
//                                                    NAME.sgm.body NAME.aam, NAME.style and
//                                                    NAME.sgm, each NAME.wbox.body NAME.wbox:
//                                                    the walk boxes tools/generators/walkboxes.py
//                                                    writes from DEMO_FOLDER/walkboxes/NAME.wbox.txt,
//                                                    each NAME.langdb.body NAME.langdb: the
//                                                    language databases
//                                                    tools/generators/language_resources.py writes
//                                                    from DEMO_FOLDER/language/NAME.langdb.txt,
//                                                    each NAME.landb.body and NAME.llm.body
//                                                    NAME.landb and NAME.llm: the graph dialogs'
//                                                    language databases and lookup map it writes
//                                                    from DEMO_FOLDER/language/NAME.landb.txt,
//                                                    each NAME.dlg.body NAME.dlg: the classic
//                                                    dialogs tools/generators/dialog_resources.py
//                                                    writes from DEMO_FOLDER/dialogs/NAME.dlg.txt)
//
// A third form puts the launcher's pages (DEMO_FOLDER/launcher/: "index.html", "success.html",
// their script and "images/gameapp.png") into the game's launcher folder on disk, where the web
// view loads them and what they name by file address:
//
//   demo-pack --launcher LAUNCHER_SOURCE LAUNCHER_FOLDER   (the folder is made anew, as the
//                                                           staging folder is; a page the
//                                                           source no longer has goes)
//
// A fourth form writes the property sets of a small data folder of their own (each
// SOURCE_FOLDER/NAME.prop.txt becomes FOLDER/NAME.prop; they name no parents), such as the graph
// dialogs' switch "dialog_system_info.prop" of DEMO_FOLDER/dialog_system/:
//
//   demo-pack --props SOURCE_FOLDER FOLDER   (the folder is made when missing)
//
// The staging and launcher folders are made anew on every run: the first thing put in each is
// the file ".demo-pack", and a folder that is there is emptied only when it holds that file or
// nothing; any other folder is refused by name and left as it is. No output folder may be, hold
// or lie inside a folder the form reads (compared after links): such a run is refused before
// anything is written. Every file is written under a temporary name and renamed into place, so
// a link where a file goes is replaced, never written through.
//
// Exits non-zero (with a message) on any source it cannot read or convert.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Acting/Style.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Core/Blowfish.h"
#include "Core/Containers/DCArray.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/PropertyValue.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/Input/InputMapper.h"
#include "Movement/FootSteps.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Sound/MoviePlayer.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tools/demo-pack/DialogRecipe.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "Scene/Scene.h"
#include "Sound/SoundData.h"
#include "Sound/SoundReverbPreset.h"
#include "Types/TypeRegistration.h"
#include "tools/ToolFiles.h"
#include "tools/ToolTemporaries.h"
#include "tools/demo-pack/ChoreBody.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole source file; says which one it could not read, and why.
bool ReadFile(const fs::path &path, std::string &out) {
    std::string problem;
    if (tool_files::ReadFile(path.string(), out, problem))
        return true;
    std::fprintf(stderr, "demo-pack: cannot read %s\n", problem.c_str());
    return false;
}

// Writes a file as the engine's writer does (a link at `path` is replaced, never written
// through); says why it could not.
bool WriteFile(const fs::path &path, const std::string &bytes) {
    std::string problem;
    if (tool_files::WriteOutputFile(path.string(), bytes, problem))
        return true;
    std::fprintf(stderr, "demo-pack: %s\n", problem.c_str());
    return false;
}

std::string Trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Writes one object as a meta stream file, the form the engine loads it from.
template <class T> bool WriteStream(T &object, const fs::path &target) {
    MetaStream stream;
    if (!stream.Open(String(fs::absolute(target).string().c_str()), MetaStream::eMetaStream_Write) ||
        PerformMetaSerialize(&object, &stream) != eMetaOpSucceed || !stream.Close()) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", target.c_str());
        return false;
    }
    return true;
}

bool WriteDialog(const fs::path &source, const fs::path &target) {
    std::string text, error;
    if (!ReadFile(source, text))
        return false;
    Dlg dialog;
    if (!dialog_recipe::ReadDialog(text, dialog, error)) {
        std::fprintf(stderr, "demo-pack: %s: %s\n", source.c_str(), error.c_str());
        return false;
    }
    return WriteStream(dialog, target);
}

bool WriteDialogSettings(const fs::path &source, const fs::path &target) {
    std::string text, error;
    if (!ReadFile(source, text))
        return false;
    DlgSystemSettings settings(false);
    if (!dialog_recipe::ReadSettings(text, settings, error)) {
        std::fprintf(stderr, "demo-pack: %s: %s\n", source.c_str(), error.c_str());
        return false;
    }
    return WriteStream(settings, target);
}

bool EncipherScript(const fs::path &source, const fs::path &target) {
    std::string bytes;
    if (!ReadFile(source, bytes))
        return false;
    Blowfish cipher;
    cipher.Init();
    cipher.EncryptBuffer(bytes.data(), Blowfish::WholeBlockBytes(bytes.size()));
    return WriteFile(target, bytes);
}

// Up to four floats "a, b, c, d" (exactly `count` of them).
bool ParseFloats(const std::string &value, int count, float *out) {
    const char *at = value.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        out[i] = std::strtof(at, &end);
        if (end == at)
            return false;
        while (*end == ' ')
            ++end;
        if (i + 1 < count) {
            if (*end != ',')
                return false;
            ++end;
        } else if (*end != '\0') {
            return false;
        }
        at = end;
    }
    return true;
}

// Sets the key to the value of the named type ("bool", "int", "float", "String", "Symbol",
// "Vector2", "Vector3", "Quaternion", "Color", "Polar", "String list", "String set", "Sound list",
// "SoundReverbPreset", "Handle<Skeleton>", "AnimOrChore", "TRange<float>").
bool SetValue(PropertySet &set, const Symbol &key, const std::string &type, const std::string &value,
              std::string &error) {
    char *end = nullptr;
    float f[4] = {};
    if (type == "bool") {
        if (value != "true" && value != "false") {
            error = "a bool is true or false";
            return false;
        }
        set.SetKeyValue<bool>(key, value == "true");
    } else if (type == "int") {
        long number = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0') {
            error = "not an int: " + value;
            return false;
        }
        set.SetKeyValue<int32_t>(key, static_cast<int32_t>(number));
    } else if (type == "float") {
        if (!ParseFloats(value, 1, f)) {
            error = "not a float: " + value;
            return false;
        }
        set.SetKeyValue<float>(key, f[0]);
    } else if (type == "String") {
        set.SetKeyValue<String>(key, String(value.c_str()));
    } else if (type == "Symbol") {
        set.SetKeyValue<Symbol>(key, Symbol(value.c_str()));
    } else if (type == "Vector2") {
        if (!ParseFloats(value, 2, f)) {
            error = "a Vector2 is \"x, y\"";
            return false;
        }
        set.SetKeyValue<Vector2>(key, Vector2(f[0], f[1]));
    } else if (type == "Vector3") {
        if (!ParseFloats(value, 3, f)) {
            error = "a Vector3 is \"x, y, z\"";
            return false;
        }
        set.SetKeyValue<Vector3>(key, Vector3(f[0], f[1], f[2]));
    } else if (type == "Quaternion") {
        if (!ParseFloats(value, 4, f)) {
            error = "a Quaternion is \"x, y, z, w\"";
            return false;
        }
        set.SetKeyValue<Quaternion>(key, Quaternion(f[0], f[1], f[2], f[3]));
    } else if (type == "Color") {
        f[3] = 1.0f;
        if (!ParseFloats(value, 4, f) && !ParseFloats(value, 3, f)) {
            error = "a Color is \"r, g, b\" or \"r, g, b, a\"";
            return false;
        }
        set.SetKeyValue<Color>(key, Color(f[0], f[1], f[2], f[3]));
    } else if (type == "Polar") {
        if (!ParseFloats(value, 3, f)) {
            error = "a Polar is \"r, theta, phi\"";
            return false;
        }
        set.SetKeyValue<Polar>(key, Polar{f[0], f[1], f[2]});
    } else if (type == "String list" || type == "String set") {
        DCArray<String> list;
        for (size_t at = 0; at < value.size();) {
            const size_t comma = value.find(',', at);
            list.Emplace(Trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)).c_str());
            at = comma == std::string::npos ? value.size() : comma + 1;
        }
        if (type == "String list") {
            set.SetKeyValue<DCArray<String>>(key, list);
        } else {
            Set<String> names;
            for (const String &name : list)
                names.Insert(name);
            set.SetKeyValue<Set<String>>(key, names);
        }
    } else if (type == "Sound list") {
        DCArray<Handle<SoundData>> sounds;
        for (size_t at = 0; at < value.size();) {
            const size_t comma = value.find(',', at);
            const std::string name = Trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (!name.empty())
                sounds.Emplace(String(name.c_str()));
            at = comma == std::string::npos ? value.size() : comma + 1;
        }
        set.SetKeyValue<DCArray<Handle<SoundData>>>(key, sounds);
    } else if (type == "SoundReverbPreset") {
        long number = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0') {
            error = "a SoundReverbPreset is a preset number: " + value;
            return false;
        }
        set.SetKeyValue<SoundReverbPreset>(key, SoundReverbPreset(static_cast<int32_t>(number)));
    } else if (type == "Handle<Skeleton>") {
        // The handle names the file; the skeleton is loaded when the agent is set up.
        set.SetKeyValue<Handle<Skeleton>>(key, Handle<Skeleton>(String(value.c_str())));
    } else if (type == "AnimOrChore") {
        // "none", or the name of an animation ("anm") or a chore ("chore").
        AnimOrChore named;
        if (value != "none") {
            named.SetByName(String(value.c_str()));
            if (named.GetName().empty()) {
                error = "an AnimOrChore is \"none\" or a name ending in \".anm\" or \".chore\"";
                return false;
            }
        }
        set.SetKeyValue<AnimOrChore>(key, named);
    } else if (type == "TRange<float>") {
        if (!ParseFloats(value, 2, f)) {
            error = "a TRange<float> is \"min, max\"";
            return false;
        }
        set.SetKeyValue<TRange<float>>(key, TRange<float>(f[0], f[1]));
    } else {
        // A registered type that reads itself from its text form.
        MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(type.c_str()));
        PropertyValue cell;
        const String text(value.c_str());
        if (desc == nullptr || !cell.SetData(desc) ||
            PerformMetaOperation(cell.GetData(), desc, nullptr, eMetaOpFromString, const_cast<String *>(&text)) !=
                eMetaOpSucceed) {
            error = "unknown type or value " + type + ": " + value;
            return false;
        }
        if (PropertySet::KeyInfo *info = set.GetKeyInfo(key, true, false))
            info->SetValue(&set, cell.GetData(), desc);
    }
    return true;
}

// "type: value" into its two parts (a type name may hold "::", which does not end it).
bool SplitTypedValue(const std::string &text, std::string &type, std::string &value, std::string &error) {
    size_t colon = text.find(':');
    while (colon != std::string::npos && colon + 1 < text.size() && text[colon + 1] == ':')
        colon = text.find(':', colon + 2);
    if (colon == std::string::npos) {
        error = "expected \"type: value\"";
        return false;
    }
    type = Trim(text.substr(0, colon));
    value = Trim(text.substr(colon + 1));
    return true;
}

// One "Key = type: value" line into the set.
bool AddKey(PropertySet &set, const std::string &line, std::string &error) {
    size_t equals = line.find('=');
    std::string type, value;
    if (equals == std::string::npos || !SplitTypedValue(line.substr(equals + 1), type, value, error)) {
        error = "expected \"Key = type: value\"";
        return false;
    }
    return SetValue(set, Symbol(Trim(line.substr(0, equals)).c_str()), type, value, error);
}

// The set of a parent name, which must be there already (written earlier, or in the folders).
bool FindParent(const std::string &name, Handle<PropertySet> &parent, std::string &error) {
    parent = Handle<PropertySet>(ObjCacheMgr::GetInstance()->RetrieveObject(String(name.c_str()), nullptr));
    if (name.empty() || !PropertySet::IsUsable(parent) || parent.GetObject() == nullptr) {
        error = "no parent set named \"" + name + "\"";
        return false;
    }
    return true;
}

// The lines of a source without comments and blank lines, each with its line number.
std::vector<std::pair<int, std::string>> SourceLines(const std::string &text) {
    std::vector<std::pair<int, std::string>> lines;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (!line.empty() && line[0] != '#')
            lines.emplace_back(number, line);
    }
    return lines;
}

// "word rest" into its two parts.
void SplitWord(const std::string &line, std::string &word, std::string &rest) {
    size_t space = line.find_first_of(" \t");
    word = line.substr(0, space);
    rest = space == std::string::npos ? std::string() : Trim(line.substr(space));
}

// The parents a prop source names.
std::vector<std::string> ParentsOf(const std::string &text) {
    std::vector<std::string> parents;
    for (const auto &[number, line] : SourceLines(text)) {
        std::string word, rest;
        SplitWord(line, word, rest);
        if (word == "parent")
            parents.push_back(rest);
    }
    return parents;
}

bool WriteProp(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text))
        return false;
    PropertySet set;
    // The module sets are marked as such.
    if (target.filename().string().rfind("module_", 0) == 0)
        set.mPropertyFlags.mFlags |= Scene::ePropsFromFile;
    for (const auto &[number, line] : SourceLines(text)) {
        std::string error, word, rest;
        SplitWord(line, word, rest);
        bool ok = true;
        if (word == "parent") {
            Handle<PropertySet> parent;
            ok = FindParent(rest, parent, error) && set.AddParent(parent, false);
        } else {
            ok = AddKey(set, line, error);
        }
        if (!ok) {
            std::fprintf(stderr, "demo-pack: %s:%d: %s\n", source.c_str(), number, error.c_str());
            return false;
        }
    }
    return WriteStream(set, target);
}

// An input-mapper source: one mapping per line, "CODE KIND FUNCTION".
bool WriteInputMapper(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text))
        return false;
    InputMapper mapper;
    for (const auto &[number, line] : SourceLines(text)) {
        std::istringstream words(line);
        long code = 0, kind = 0;
        std::string function, extra;
        if (!(words >> code >> kind >> function) || (words >> extra)) {
            std::fprintf(stderr, "demo-pack: %s:%d: a mapping is \"CODE KIND FUNCTION\"\n", source.c_str(), number);
            return false;
        }
        mapper.AddEvent(static_cast<int32_t>(code), static_cast<int32_t>(kind), String(function.c_str()), -1);
    }
    return WriteStream(mapper, target);
}

// A skeleton source (see the top) into a skeleton file.
bool WriteSkeleton(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text))
        return false;
    Skeleton skeleton;
    for (const auto &[number, line] : SourceLines(text)) {
        std::istringstream words(line);
        std::string joint, parent, extra;
        float x = 0, y = 0, z = 0, ax = 0, ay = 1, az = 0, degrees = 0;
        bool ok = static_cast<bool>(words >> joint >> parent >> x >> y >> z);
        if (ok && (words >> ax))
            ok = static_cast<bool>(words >> ay >> az >> degrees) && !(words >> extra);
        Skeleton::Entry entry{Symbol(joint.c_str())};
        if (ok && parent != "-") {
            entry.mParentName = Symbol(parent.c_str());
            entry.mParentIndex = skeleton.FindEntryIndex(entry.mParentName);
            ok = entry.mParentIndex >= 0;
        }
        if (!ok) {
            std::fprintf(stderr, "demo-pack: %s:%d: a joint is \"JOINT PARENT X Y Z [AXIS_X AXIS_Y AXIS_Z DEGREES]\" "
                                 "after its parent\n", source.c_str(), number);
            return false;
        }
        entry.mLocalPos = Vector3(x, y, z);
        if (degrees != 0.0f)
            entry.mLocalQuat = Quaternion(Vector3(ax, ay, az).NormalizedOrSelf(), degrees * 3.14159265f / 180.0f);
        skeleton.mEntries.Add(entry);
    }
    skeleton.Prepare();
    return WriteStream(skeleton, target);
}

// A scene source into a scene named after its target file.
bool WriteScene(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text))
        return false;
    Scene scene;
    scene.mName = String(target.filename().string().c_str());
    Scene::AgentInfo *entry = nullptr;
    for (const auto &[number, line] : SourceLines(text)) {
        std::string error, word, rest;
        SplitWord(line, word, rest);
        bool ok = true;
        if (word == "reference") {
            ok = !rest.empty();
            error = "a reference names a scene";
            if (ok)
                scene.mReferencedScenes.Add(HandleLock<Scene>(Handle<Scene>(String(rest.c_str()))));
        } else if (word == "agent") {
            std::string name, parentName;
            SplitWord(rest, name, parentName);
            Handle<PropertySet> parent;
            ok = parentName.empty() || FindParent(parentName, parent, error);
            if (ok) {
                entry = scene.AddAgent(String(name.c_str()), parent);
                ok = entry != nullptr;
                error = "an agent needs a name";
            }
        } else if (entry == nullptr) {
            ok = false;
            error = "keys follow an \"agent\" line";
        } else {
            ok = AddKey(entry->mAgentSceneProps, line, error);
        }
        if (!ok) {
            std::fprintf(stderr, "demo-pack: %s:%d: %s\n", source.c_str(), number, error.c_str());
            return false;
        }
    }
    return WriteStream(scene, target);
}

// A rule line's "[ITEM] Key OP type: value" into the group: the item (made when absent) gets
// the key with its value, and the operator becomes the key's comparison and negation (a
// condition) or its action.
bool AddLogicLine(LogicGroup &group, const std::string &text, bool condition, std::string &error) {
    if (text.empty() || text[0] != '[' || text.find(']') == std::string::npos) {
        error = "expected \"[ITEM] Key OP type: value\"";
        return false;
    }
    size_t close = text.find(']');
    std::string item = Trim(text.substr(1, close - 1));
    std::string rest = text.substr(close + 1);
    struct Operator {
        const char *text;
        bool condition;
        int32_t kind;
        bool negate;
    };
    static const Operator kOperators[] = {
        {"!=", true, LogicGroup::eEqual, true},      {"<=", true, LogicGroup::eLessOrEqual, false},
        {">=", true, LogicGroup::eGreaterOrEqual, false}, {"+=", false, LogicGroup::eAdd, false},
        {"-=", false, LogicGroup::eSubtract, false}, {"=", true, LogicGroup::eEqual, false},
        {"=", false, LogicGroup::eSet, false},       {"<", true, LogicGroup::eLess, false},
        {">", true, LogicGroup::eGreater, false},
    };
    const Operator *found = nullptr;
    size_t at = std::string::npos;
    // The first operator of the line (the value after it may hold any text).
    for (const Operator &op : kOperators) {
        size_t where = rest.find(std::string(" ") + op.text + " ");
        if (where != std::string::npos && (found == nullptr || where < at)) {
            found = &op;
            at = where;
        }
    }
    if (found == nullptr) {
        error = condition ? "a condition compares with =, !=, <, >, <= or >=" : "an action uses =, += or -=";
        return false;
    }
    // The operator's meaning in this kind of line ("=" is both a test and a setting).
    const Operator *meant = nullptr;
    for (const Operator &op : kOperators)
        if (std::strcmp(op.text, found->text) == 0 && op.condition == condition && meant == nullptr)
            meant = &op;
    if (meant == nullptr) {
        error = std::string("\"") + found->text + "\" is not allowed in " + (condition ? "a condition" : "an action");
        return false;
    }
    found = meant;
    std::string key = Trim(rest.substr(0, at));
    std::string type, value;
    if (item.empty() || key.empty() ||
        !SplitTypedValue(rest.substr(at + std::strlen(found->text) + 2), type, value, error))
        return false;
    LogicGroup::LogicItem *logicItem = group.GetItem(String(item.c_str()), true);
    Symbol symbol(key.c_str());
    if (!SetValue(*logicItem, symbol, type, value, error))
        return false;
    if (condition) {
        logicItem->mKeyComparisonList[symbol] = found->kind;
        logicItem->mKeyNegateList[symbol] = found->negate;
    } else {
        logicItem->mKeyActionList[symbol] = found->kind;
    }
    return true;
}

bool WriteRules(const fs::path &source, const fs::path &target) {
    std::string text;
    if (!ReadFile(source, text))
        return false;
    Rules rules;
    Rule *rule = nullptr;
    for (const auto &[number, line] : SourceLines(text)) {
        std::string word, rest, error;
        SplitWord(line, word, rest);
        bool ok = true;
        if (word == "rule") {
            if (rest.empty() || rules.FindRule(String(rest.c_str())) != nullptr) {
                error = rest.empty() ? "a rule needs a name" : "a second rule named " + rest;
                ok = false;
            } else {
                rule = rules.AddRule(String(rest.c_str()));
            }
        } else if (rule == nullptr) {
            error = "\"rule NAME\" must come first";
            ok = false;
        } else if (word == "if") {
            ok = AddLogicLine(rule->mConditions, rest, true, error);
        } else if (word == "then") {
            ok = AddLogicLine(rule->mActions, rest, false, error);
        } else if (word == "else") {
            ok = AddLogicLine(rule->mElse, rest, false, error);
        } else if (word == "once" && rest.empty()) {
            rule->ToggleRunOnce();
        } else {
            error = "unknown line";
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "demo-pack: %s:%d: %s\n", source.c_str(), number, error.c_str());
            return false;
        }
    }
    return WriteStream(rules, target);
}

// The files in a folder, in byte order. A missing folder holds none; one that cannot be read is
// said and clears `ok`.
std::vector<fs::path> FilesOf(const fs::path &folder, bool &ok) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    std::vector<tool_files::Entry> entries;
    std::string problem;
    if (!tool_files::ListFolder(folder.string(), false, entries, problem)) {
        std::fprintf(stderr, "demo-pack: cannot read %s\n", problem.c_str());
        ok = false;
        return files;
    }
    for (const tool_files::Entry &entry : entries)
        if (!entry.folder)
            files.push_back(folder / entry.path);
    return files;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The chore, animation, phoneme-table and acting bodies of a folder, each wrapped into its file in
// the staging folder.
int WrapChores(const fs::path &bodies, const fs::path &staging) {
    InitializeAllMetaClassDescriptions();
    bool ok = true;
    for (const fs::path &file : FilesOf(bodies, ok)) {
        const std::string name = file.filename().string();
        const bool chore = EndsWith(name, ".chore.body");
        const bool table = EndsWith(name, ".ptable.body");
        const bool acting =
            EndsWith(name, ".aam.body") || EndsWith(name, ".style.body") || EndsWith(name, ".sgm.body");
        const bool walkBoxes = EndsWith(name, ".wbox.body");
        const bool language = EndsWith(name, ".langdb.body");
        const bool newerLanguage = EndsWith(name, ".landb.body");
        const bool lookupMap = EndsWith(name, ".llm.body");
        const bool classicDialog = EndsWith(name, ".dlg.body");
        if (!chore && !table && !acting && !walkBoxes && !language && !newerLanguage && !lookupMap && !classicDialog &&
            !EndsWith(name, ".anm.body"))
            continue;
        std::string body;
        if (!ReadFile(file, body)) {
            ok = false;
            continue;
        }
        const std::string wrapped =
            chore       ? chore_body::WrapBody(body)
            : acting    ? chore_body::WrapBody(body, chore_body::ActingResourceTypes())
            : walkBoxes ? chore_body::WrapBody(body, chore_body::WalkBoxTypes())
            : language  ? chore_body::WrapBody(body, chore_body::LanguageDatabaseTypes())
            : newerLanguage ? chore_body::WrapBody(body, chore_body::NewerLanguageDatabaseTypes())
            : lookupMap ? chore_body::WrapBody(body, chore_body::LanguageLookupMapTypes())
            : classicDialog ? chore_body::WrapBody(body, chore_body::ClassicDialogTypes())
                        : chore_body::WrapBody(body, table ? chore_body::PhonemeTableTypes() : chore_body::AnimationTypes());
        ok = WriteFile(staging / name.substr(0, name.size() - 5), wrapped) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

namespace {

// Whether `folder`, a folder argument the tool reads, can be read; says why not.
bool CanReadFolder(const fs::path &folder) {
    std::string problem;
    if (tool_files::IsReadableFolder(folder, problem))
        return true;
    std::fprintf(stderr, "demo-pack: %s\n", problem.c_str());
    return false;
}

// Whether `folder`, a folder argument the tool writes, is missing or a folder; says why not.
bool CanWriteFolder(const fs::path &folder) {
    std::string problem;
    if (tool_files::IsFolderOutput(folder.string(), problem))
        return true;
    std::fprintf(stderr, "demo-pack: %s\n", problem.c_str());
    return false;
}

// Whether the path `inner` is the path `outer` or lies below it (both real paths).
bool IsWithin(const fs::path &inner, const fs::path &outer) {
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in)
        if (in == inner.end() || *in != *out)
            return false;
    return true;
}

// Whether the folder the tool writes, `output`, lies apart from every folder it reads among
// `inputs` (those that are there): it is none of them, holds none and lies in none, compared by
// their real paths, after links; says which, naming both, when not. The tool never writes into,
// nor replaces, what it reads.
bool IsApartFromInputs(const fs::path &output, const std::vector<fs::path> &inputs) {
    fs::path absolute;
    std::string problem;
    if (!tool_files::MakeAbsolute(output, absolute, problem)) {
        std::fprintf(stderr, "demo-pack: %s\n", problem.c_str());
        return false;
    }
    std::error_code error;
    const fs::path written = fs::weakly_canonical(absolute, error);
    if (error) {
        std::fprintf(stderr, "demo-pack: cannot use the path \"%s\": %s\n", output.c_str(), error.message().c_str());
        return false;
    }
    for (const fs::path &input : inputs) {
        if (!fs::exists(input, error))
            continue;
        const fs::path read = fs::canonical(input, error);
        if (error)
            continue;
        const char *how = written == read           ? "is"
                          : IsWithin(read, written) ? "holds"
                          : IsWithin(written, read) ? "lies inside"
                                                    : nullptr;
        if (how != nullptr) {
            std::fprintf(stderr, "demo-pack: the output folder %s %s the folder it reads, %s; it is not written\n",
                         output.c_str(), how, input.c_str());
            return false;
        }
    }
    return true;
}

// The file demo-pack puts first into each folder it makes whole (the staging and launcher
// folders), and what it holds: the sign that a later run may replace the folder.
constexpr const char kMadeMark[] = ".demo-pack";
constexpr const char kMadeText[] = "demo-pack made this folder and replaces it whole when it runs again.\n";

// Whether `folder` holds the mark of a folder demo-pack made (a regular file, not a link).
bool IsMadeHere(const fs::path &folder) {
    const fs::path mark = folder / kMadeMark;
    struct stat info = {};
    std::string text, problem;
    return lstat(mark.c_str(), &info) == 0 && S_ISREG(info.st_mode) && tool_files::ReadFile(mark.string(), text, problem) &&
           text == kMadeText;
}

// Makes `folder` anew, empty but for the mark (kMadeMark): made when it is missing; when it is
// there (a folder, or a link to one: CanWriteFolder), emptied, but only when it is empty already
// or one demo-pack made. Any other folder is refused by name and left as it was: the tool deletes
// nothing it did not make. What the folder holds goes; the folder itself stays (and a link to it
// stays a link). Says why it could not.
bool MakeAnew(const fs::path &folder) {
    std::error_code error;
    if (fs::exists(folder, error)) {
        fs::directory_iterator entries(folder, error);
        if (error) {
            std::fprintf(stderr, "demo-pack: cannot read %s\n", tool_files::Problem(folder.string(), error.value()).c_str());
            return false;
        }
        if (entries != fs::directory_iterator() && !IsMadeHere(folder)) {
            std::fprintf(stderr,
                         "demo-pack: %s is a folder that demo-pack did not make (it holds no \"%s\"); it is not "
                         "replaced: name a new or empty folder, or remove this one\n",
                         folder.c_str(), kMadeMark);
            return false;
        }
        std::vector<fs::path> made;
        for (; !error && entries != fs::directory_iterator(); entries.increment(error))
            made.push_back(entries->path());
        for (const fs::path &entry : made)
            if (!error)
                fs::remove_all(entry, error);
        if (error) {
            std::fprintf(stderr, "demo-pack: cannot empty %s: %s\n", folder.c_str(), error.message().c_str());
            return false;
        }
    } else {
        fs::create_directories(folder, error);
        if (error) {
            std::fprintf(stderr, "demo-pack: cannot make %s: %s\n", folder.c_str(), error.message().c_str());
            return false;
        }
    }
    return WriteFile(folder / kMadeMark, kMadeText);
}

// Records the output folder `folder` (made absolute) as one the tool writes into: the temporaries
// of its unfinished writes go when the tool is stopped.
void WatchWrites(const fs::path &folder) {
    fs::path absolute;
    std::string problem;
    if (tool_files::MakeAbsolute(folder, absolute, problem))
        tool_temporaries::WatchWrites(absolute.string());
}

// Whether `folder`, a folder argument the tool writes through the engine's file layer, names
// there the folder the system names by it (tool_files::EnginePath); says why not.
bool IsEngineFolder(const fs::path &folder) {
    fs::path engine;
    std::string problem;
    if (tool_files::EnginePath(folder.string(), true, engine, problem))
        return true;
    std::fprintf(stderr, "demo-pack: %s\n", problem.c_str());
    return false;
}

// The launcher's pages, copied as they are.
int CopyLauncher(const fs::path &source, const fs::path &folder) {
    if (!CanReadFolder(source) || !CanWriteFolder(folder) || !IsApartFromInputs(folder, {source}))
        return 1;
    WatchWrites(folder);
    if (!MakeAnew(folder))
        return 1;
    std::error_code error;
    fs::copy(source, folder, fs::copy_options::recursive, error);
    if (error || !fs::exists(folder / "index.html", error)) {
        std::fprintf(stderr, "demo-pack: cannot copy the launcher pages %s to %s\n", source.c_str(), folder.c_str());
        return 1;
    }
    return 0;
}

int WriteLoneProps(const fs::path &source, const fs::path &folder) {
    if (!CanReadFolder(source) || !CanWriteFolder(folder) || !IsEngineFolder(folder) ||
        !IsApartFromInputs(folder, {source}))
        return 1;
    tool_temporaries::WatchWrites(folder.string());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "demo-pack: cannot make %s\n", folder.c_str());
        return 1;
    }
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    // The tool changes nothing in the folder but what it writes: the engine's sweep of dead
    // writers' leftovers is off.
    std::unique_ptr<DirectoryWin32> mounted(new DirectoryWin32());
    mounted->Initialize(String((fs::absolute(folder).string() + "/").c_str()), false, FileSys_Directory::eFlagKeepLeftovers);
    fileSystem.AddDirectory(mounted.get(), true);
    bool ok = true;
    int written = 0;
    for (const fs::path &file : FilesOf(source, ok)) {
        const std::string name = file.filename().string();
        if (!EndsWith(name, ".prop.txt"))
            continue;
        ok = WriteProp(file, folder / name.substr(0, name.size() - 4)) && ok;
        ++written;
    }
    fileSystem.RemoveDirectoryA(mounted.get());
    if (written == 0) {
        std::fprintf(stderr, "demo-pack: %s holds no property set\n", source.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

int Run(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--props")
        return WriteLoneProps(fs::path(argv[2]), fs::path(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--launcher")
        return CopyLauncher(fs::path(argv[2]), fs::path(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--chores") {
        if (!CanReadFolder(argv[2]) || !CanWriteFolder(argv[3]) || !IsApartFromInputs(argv[3], {argv[2]}))
            return 1;
        WatchWrites(argv[3]);
        return WrapChores(fs::path(argv[2]), fs::path(argv[3]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo-pack DEMO_FOLDER STAGING_FOLDER\n");
        return 2;
    }
    fs::path demo(argv[1]);
    fs::path staging(argv[2]);
    if (!CanReadFolder(demo) || !CanWriteFolder(staging) || !IsEngineFolder(staging))
        return 1;
    // The game folder and every folder of it that is read (any of which may be a link).
    std::vector<fs::path> inputs = {demo};
    for (const char *part : {"scripts", "props", "rules", "scenes", "skeletons", "input", "dialogs"})
        inputs.push_back(demo / part);
    if (!IsApartFromInputs(staging, inputs))
        return 1;
    WatchWrites(staging);
    if (!MakeAnew(staging))
        return 1;
    std::error_code error;
    // The meta stream writes through the file system: the staging folder is mounted in it. The
    // rules are made as a running engine makes them: with the object cache and its game-logic
    // set, which the rules name.
    InitializeAllMetaClassDescriptions();
    FileSysBase fileSystem;
    ObjCacheMgr cache;
    InitGameLogicProperties();
    std::unique_ptr<DirectoryWin32> folder(new DirectoryWin32());
    folder->Initialize(String((fs::absolute(staging).string() + "/").c_str()), false, FileSys_Directory::eFlagKeepLeftovers);
    fileSystem.AddDirectory(folder.get(), true);

    bool ok = true;
    for (const fs::path &file : FilesOf(demo / "scripts", ok)) {
        if (file.extension() != ".lua")
            continue;
        ok = EncipherScript(file, staging / (file.stem().string() + ".lenc")) && ok;
    }
    // The module sets whose keys and defaults the modules themselves know.
    const String stagingFolder((fs::absolute(staging).string() + "/").c_str());
    if (!RenderObject_Viewport::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", RenderObject_Viewport::kModuleFileName);
        ok = false;
    }
    if (!RenderObject_Mesh::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", RenderObject_Mesh::kModuleFileName);
        ok = false;
    }
    if (!AfterEffect::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", AfterEffect::kModuleFileName);
        ok = false;
    }
    if (!LightInstance::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", LightInstance::kModuleFileName);
        ok = false;
    }
    if (!RenderObject_Text::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", RenderObject_Text::kModuleFileName);
        ok = false;
    }
    if (!DialogModule::CreateModulePropertySet(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", DialogModule::kModuleFileName);
        ok = false;
    }
    if (!WriteModulePropertySetFile(stagingFolder, FootSteps::kModuleFileName, &FootSteps::FillModulePropertySet)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", FootSteps::kModuleFileName);
        ok = false;
    }
    if (!WriteModulePropertySetFile(stagingFolder, MoviePlayer::kModuleFileName, &MoviePlayer::FillModulePropertySet)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", MoviePlayer::kModuleFileName);
        ok = false;
    }
    if (!WriteDlgChoicePresentationModuleProps(stagingFolder)) {
        std::fprintf(stderr, "demo-pack: cannot write module_dlg_choice_presentation.prop\n");
        ok = false;
    }
    if (!WriteModulePropertySetFile(stagingFolder, Style::kModuleFileName, &Style::FillDefaultModuleProperties)) {
        std::fprintf(stderr, "demo-pack: cannot write %s\n", Style::kModuleFileName);
        ok = false;
    }
    // A prop file is written once the demo's sets it inherits are (a parent must exist when a
    // set takes it).
    std::vector<fs::path> props;
    for (const fs::path &file : FilesOf(demo / "props", ok))
        if (EndsWith(file.filename().string(), ".prop.txt"))
            props.push_back(file);
    std::vector<std::string> written;
    while (!props.empty()) {
        auto ready = std::find_if(props.begin(), props.end(), [&](const fs::path &file) {
            std::string text;
            ReadFile(file, text);
            for (const std::string &parent : ParentsOf(text))
                if (std::find(written.begin(), written.end(), parent) == written.end() &&
                    fs::exists(demo / "props" / (parent + ".txt"), error))
                    return false;
            return true;
        });
        if (ready == props.end())
            ready = props.begin(); // a loop of parents: the write names the missing one
        std::string name = ready->filename().string();
        name = name.substr(0, name.size() - 4);
        ok = WriteProp(*ready, staging / name) && ok;
        written.push_back(name);
        props.erase(ready);
    }
    for (const fs::path &file : FilesOf(demo / "rules", ok)) {
        std::string name = file.filename().string();
        if (!EndsWith(name, ".rules.txt"))
            continue;
        ok = WriteRules(file, staging / name.substr(0, name.size() - 4)) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "scenes", ok)) {
        std::string name = file.filename().string();
        if (!EndsWith(name, ".scene.txt"))
            continue;
        ok = WriteScene(file, staging / name.substr(0, name.size() - 4)) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "skeletons", ok)) {
        std::string name = file.filename().string();
        if (!EndsWith(name, ".skl.txt"))
            continue;
        ok = WriteSkeleton(file, staging / name.substr(0, name.size() - 4)) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "input", ok)) {
        std::string name = file.filename().string();
        if (!EndsWith(name, ".imap.txt"))
            continue;
        ok = WriteInputMapper(file, staging / name.substr(0, name.size() - 4)) && ok;
    }
    for (const fs::path &file : FilesOf(demo / "dialogs", ok)) {
        std::string name = file.filename().string();
        if (EndsWith(name, ".dlog.txt"))
            ok = WriteDialog(file, staging / name.substr(0, name.size() - 4)) && ok;
        else if (name == std::string(DlgSystemSettings::kResourceName) + ".txt")
            ok = WriteDialogSettings(file, staging / DlgSystemSettings::kResourceName) && ok;
    }
    ReleaseGameLogicProperties();
    fileSystem.RemoveDirectoryA(folder.get());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) { return tool_temporaries::RunGuarded(argc, argv, Run); }

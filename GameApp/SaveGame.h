// SaveGame: saved games. A save is one file "NAME.save" in the user folder: a meta stream of the
// SaveGame record (the script that restarts the game, the saved place of each agent, the names of
// the runtime property sets it carries), then those property sets in name order without their
// parents, then 255 reserved bytes; a thumbnail may follow the stream as a complete "d3dtx" file,
// its int32 offset in the file and the four bytes "EVAS", so readers find it from the end.
//
// Saving writes the whole file (stream, thumbnail, trailer) into one temporary of the user folder
// that replaces the old save in one rename only when complete, so an earlier save is never torn.
// Restoring is deferred: LoadGame records a name (SetPendingLoad) and the frame's restore step
// reads the save, and only once every byte of it read back tears the game down, refills the
// runtime property sets and restarts the saved script with "loaded" true. The agents get their
// saved places later, as they are set up (RestoreAgentTransforms).
//
// GameApp reaches neither agents nor textures: what it needs of them goes through
// SaveGameHooks, installed by the scenes (agents) and the render device (the screen capture).
// Without them a save holds no agents and no thumbnail.
//
// Sound behaviour for bad input: every count and offset read is bounded by the bytes left; an
// unreadable save leaves the running game as it was and answers false; a save never restores into
// a property set that is not a runtime set (the preferences stay as they are); a thumbnail trailer
// whose offset lies outside the file is no thumbnail.
// Invariants: a new AgentInfo has empty texts, position (0, 0, 0), rotation (0, 0, 0, 1), no
// attachment, the empty Symbol and mbRestored false; mbRestored is carried by copies but never
// stored. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class FileInterface;

class SaveGame {
public:
    static constexpr const char kMetaTypeName[] = "class SaveGame";
    // The cached texture the screen is captured into for the next save's thumbnail.
    static constexpr const char kImageName[] = "SaveLoadImage.d3dtx";
    static constexpr uint32_t kReservedBytes = 255;
    // A runtime set a script asked to keep out of save games.
    static constexpr uint32_t kPropsNotSaved = 0x200;

    struct AgentInfo {
        static constexpr const char kMetaTypeName[] = "struct SaveGame::AgentInfo";

        String mAgentName;
        Vector3 mPosition;
        Quaternion mQuaternion;
        bool mbAttached = false;
        String mAttachedToAgent;
        Symbol mAttachedToNode;
        bool mbRestored = false; // not a member: copied along, never stored

        // Members "mAgentName", "mPosition", "mQuaternion", "mbAttached", "mAttachedToAgent",
        // "mAttachedToNode"; no class flags, no operations.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    String mLuaDoFile;
    DCArray<AgentInfo> mAgentInfo;
    Set<String> mRuntimePropNames;
    Set<String> mAdditionalPropNames;

    // ---- Saving ---------------------------------------------------------------------------
    // Writes the save of that name (its file-name part, extension "save") into the user folder,
    // with the captured thumbnail when asked and there is one. False when nothing was written.
    static bool Save(const String &name, bool withImage);
    // Captures the screen into the cached texture "SaveLoadImage.d3dtx" (made on first use,
    // never purged).
    static void CacheSaveGameImage();
    // Enable on the reset, power, channel and manual hardware exits, in this order.
    static void EnableHardwareExits(bool on);
    // Engine shutdown: ClearRuntimeProperties(true).
    static void Shutdown();

    // ---- Restoring ------------------------------------------------------------------------
    // The save (or, with the extension "lua", the start script) the next restore step loads.
    static void SetPendingLoad(const String &name);
    static const String &GetPendingLoad();
    // The frame's restore step (see the source): false when nothing is pending or the save
    // cannot be read, true after starting a script or restoring a save.
    static bool Restore();
    // Places every agent of the last restored save that exists now and was not placed yet.
    static void RestoreAgentTransforms();
    // Drops every runtime property set nobody else holds and empties the others; at shutdown
    // every one of them also becomes purgeable. The live preferences are no runtime set: they
    // keep their keys and the engine's reactions.
    static void ClearRuntimeProperties(bool atShutdown);
    // The thumbnail of a save, read into the cached texture named after it ("NAME.d3dtx"); the
    // empty handle when there is none.
    static HandleBase GetSaveGameImage(const String &name);
    // The record of the last restore.
    static SaveGame &GetLastRestored();

    // The engine's restore and shutdown entries.
    static void InstallEngineEntries();

    // Operation 25: the record of a save whose whole stream reads (see the source).
    static int MetaOperation_Load(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                  void *pUserData);
    // Extension "save"; members "mLuaDoFile", "mAgentInfo", "mRuntimePropNames",
    // "mAdditionalPropNames"; operation 20, the member walk, answering what the walk answered;
    // operation 25.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// What saving and restoring need of the layers above the application. Every entry may be null.
struct SaveGameHooks {
    // The saved state of every agent that goes into a save, in creation order, appended.
    void (*mpCollectAgents)(DCArray<SaveGame::AgentInfo> &entries) = nullptr;
    // Gives the named agent its saved place and parent; false when the agent does not exist.
    bool (*mpRestoreAgent)(const SaveGame::AgentInfo &entry) = nullptr;
    // Captures the screen into the texture of the handle.
    void (*mpCaptureScreen)(const HandleBase &texture) = nullptr;
    // Whether the texture holds a captured picture (only such a texture becomes a thumbnail).
    bool (*mpHasCapturedImage)(const HandleBase &texture) = nullptr;
    // Lets the texture's picture go before a thumbnail is read into it.
    void (*mpReleaseImageData)(const HandleBase &texture) = nullptr;

    static SaveGameHooks &Get();
};

// Lets a resource made at run time go: its record becomes purgeable and counts as last used in
// frame 0, so the object cache's next sweep unloads it (the scenes call it for the runtime sets
// of agents that leave).
void ReleaseRuntimeResource(const HandleBase &handle);

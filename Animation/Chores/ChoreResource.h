// ChoreResource: one thing a chore plays (an animation, a sound, a voice line, another chore or
// any other resource) with its time blocks, its control animation (curves named "time",
// "contribution", "additive" and "absoluteNode" steer its playback) and its playback settings.
// The object is a resource handle, normally to a file the cache loads by name; an embedded
// object is stored inside the chore file instead.
//
// Stored form (operation 20): the member walk in the serialised order of the description (the
// version, which every write sets to 1, the name, length, priority, flags, group, handle name,
// control animation, blocks of 13 bytes each, the eight flags as bytes, the resource properties,
// the group weights and last the status), then, for an embedded object, two type hashes (its own
// concrete type and the handle's type: 8 bytes each, or type-name Strings in version 0) and the
// object in its own type's form.
//
// Embedded objects: each read makes a record of its own for the object (not filed by name, never
// unloaded by sweeps, loaded). The record owns the object: it is deleted exactly once, when the
// record's last handle has gone and the cache frees the record, so no record ever points at a
// deleted object. A hash that no description has, a type that cannot be made, or a concrete type
// that does not derive from the handle's type fails the read with one console line.
//
// Invariants: mpChore is the owning chore (uncounted) or null; mhObject is empty for an agent
// resource after every read; the destructor releases the object before anything else.
#pragma once

#include <cstdint>
#include <cstring>

#include "Animation/Playback/Animation.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Chore;
struct MetaOpObjectStateData;

class ChoreResource {
public:
    static constexpr const char kMetaTypeName[] = "class ChoreResource";

    // Flag bits this system reads.
    enum ResourceFlag : uint32_t {
        eAnimationFlag1 = 0x1, // read by an animation when it is added
        eMusic = 0x4,          // the resource's controller is music
    };

    // An interval of the chore's timeline. Blocks have no equivalence of their own and are
    // compared byte by byte, so every block starts with its padding zeroed.
    struct Block {
        static constexpr const char kMetaTypeName[] = "struct ChoreResource::Block";
        Block() {
            std::memset(static_cast<void *>(this), 0, sizeof *this);
            mScale = 1.0f;
        }
        Block(float start, float end, bool looping, float scale, bool selected) : Block() {
            mStartTime = start;
            mEndTime = end;
            mbLoopingBlock = looping;
            mScale = scale;
            mbSelected = selected;
        }
        float mStartTime;
        float mEndTime;
        bool mbLoopingBlock;
        float mScale;
        bool mbSelected; // an editing mark, never stored

        // Members in declared order; "mbSelected" carries member flag 0x1.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    ChoreResource();
    // A copy holds the same object (another handle on its record) and its own blocks, properties
    // and group weights, and a control animation with the source's members but without its
    // curves (values belong to the animation that read them); it belongs to no chore until one
    // adds it.
    ChoreResource(const ChoreResource &other);
    ChoreResource &operator=(const ChoreResource &) = delete;
    ~ChoreResource();

    // A counted copy of mhObject.
    HandleBase GetHandle() const { return mhObject; }
    // Loads the object and its dependants when the resource is enabled and its object present.
    void Preload();
    // Lets go of the object (an agent resource holds none).
    void ReleaseObject();
    void SetChore(Chore *chore) { mpChore = chore; }
    Chore *GetChore() const { return mpChore.get(); }
    void SetEnabled(bool enabled) { mbEnabled = enabled; }
    Animation &GetControlAnimation() { return mControlAnimation; }
    // The first control value of that name, of any type and kind; null when there is none.
    AnimationValueInterfaceBase *FindControlValue(const Symbol &name) const {
        return mControlAnimation.FindValue(name);
    }
    // Folds one resource's state into the running CRC (its type's operation 15, else the default).
    static void FoldObjectState(ChoreResource *resource, MetaOpObjectStateData *state);
    // Whether the handle's object is present: its record holds it, is loading, loaded or known to
    // exist, or (nothing known yet and not failed) the resource system finds its file.
    static bool IsObjectPresent(const HandleBase &handle);

    // Members in serialised order (see the header comment); operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    Ptr<Chore> mpChore;
    int32_t mVersion = 0;
    String mResName;
    float mResLength = 2.0f;
    int32_t mPriority = 1;
    Flags mFlags;
    String mResourceGroup;
    HandleBase mhObject;
    Animation mControlAnimation;
    DCArray<Block> mBlocks;
    bool mbNoPose = false;
    bool mbEmbedded = false;
    bool mbEnabled = true;
    bool mbIsAgentResource = false;
    bool mbViewGraphs = false;
    bool mbViewEmptyGraphs = true;
    bool mbViewProperties = false;
    bool mbViewResourceGroups = false;
    int32_t mAAStatus = 0;
    PropertySet mResourceProperties;
    Map<String, float> mResourceGroupInclude;

private:
    bool ReadEmbeddedObject(MetaStream &stream);
    bool WriteEmbeddedObject(MetaStream &stream);
};

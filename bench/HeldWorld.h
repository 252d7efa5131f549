// One benchmark world at a time. The benchmarks run one after another in one process, and the
// engine keeps process-wide state: one object cache (the newest made is the one every lookup and
// sweep uses), one file system, the lists of open scenes, agents and controllers. A world kept
// alive after its benchmarks leaves its records in a cache the next world no longer uses (whose
// sweeps then unfile them from the wrong trees), its agents under names the next world asks for,
// its files in place of the next world's. So a world lives only while its benchmarks run:
// asking for a world of another kind deletes the one held before it is made, and whatever makes
// an object cache of its own (a benchmark's local world) lets the held world go first
// (ReleaseHeldWorld, or a WorldGate member before the cache). Benchmarks of one world run next
// to each other (registration order), so each world is still built once per run of its file.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace bench_world {

struct HeldWorldBase {
    virtual ~HeldWorldBase() = default;
};
template <class World> struct HeldWorldOf final : HeldWorldBase {
    World world;
};

// The slot is never destroyed: the last world stays until the process ends, as the engine's
// process-wide state it leans on does.
inline std::unique_ptr<HeldWorldBase> &HeldWorldSlot() {
    static auto *slot = new std::unique_ptr<HeldWorldBase>();
    return *slot;
}

// Deletes the held world, if any.
inline void ReleaseHeldWorld() { HeldWorldSlot().reset(); }

// The held world of that kind, made (after the one held before is deleted) on first use.
template <class World> World &HeldWorld() {
    std::unique_ptr<HeldWorldBase> &slot = HeldWorldSlot();
    if (auto *held = dynamic_cast<HeldWorldOf<World> *>(slot.get()))
        return held->world;
    slot.reset();
    auto made = std::make_unique<HeldWorldOf<World>>();
    World &world = made->world;
    slot = std::move(made);
    return world;
}

// A member placed before an object cache of a world that is not held: the held world goes before
// that cache is made. (Inside a held world being made the slot is already empty.)
struct WorldGate {
    WorldGate() { ReleaseHeldWorld(); }
};

// Parts of a held world that some of its benchmarks add on first use (a scene opened in the
// world's folder, scripts loaded into its state). A world declares this as its last member, so
// the parts go (newest first) before anything of the world they lean on.
class WorldParts {
public:
    WorldParts() = default;
    WorldParts(const WorldParts &) = delete;
    WorldParts &operator=(const WorldParts &) = delete;
    ~WorldParts() { Clear(); }
    // Deletes the parts, newest first.
    void Clear() {
        while (!mParts.empty())
            mParts.pop_back();
    }
    template <class Part> Part &Get() {
        for (const auto &[type, part] : mParts)
            if (*type == typeid(Part))
                return *static_cast<Part *>(part.get());
        auto part = std::make_shared<Part>();
        Part &made = *part;
        mParts.emplace_back(&typeid(Part), std::move(part));
        return made;
    }

private:
    std::vector<std::pair<const std::type_info *, std::shared_ptr<void>>> mParts;
};

} // namespace bench_world

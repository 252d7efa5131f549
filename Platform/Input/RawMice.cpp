// Separate mice from Linux input devices (libevdev), and the system mouse through SDL2 where no
// input device can be read.
#include "Platform/Input/RawMice.h"

#include <SDL2/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

// ---- Translation of one device's events -------------------------------------------------------

namespace {

// Ties a Linux button code to the record flags for its press and its release.
struct ButtonFlags {
    uint16_t mCode;
    uint16_t mDown;
    uint16_t mUp;
};

// BTN_SIDE and BTN_EXTRA are the fourth and fifth buttons.
constexpr ButtonFlags kButtons[] = {
    {BTN_LEFT, kRawMouseLeftDown, kRawMouseLeftUp},           {BTN_RIGHT, kRawMouseRightDown, kRawMouseRightUp},
    {BTN_MIDDLE, kRawMouseMiddleDown, kRawMouseMiddleUp},     {BTN_SIDE, kRawMouseButton4Down, kRawMouseButton4Up},
    {BTN_EXTRA, kRawMouseButton5Down, kRawMouseButton5Up},
};

uint16_t WheelData(int64_t notches) {
    int64_t delta = notches * kRawMouseWheelDelta;
    // Clamps before narrowing, so a large count cannot wrap into the other direction: 300 notches
    // give 36000, stored as 32767. One notch down gives -120, stored as 65416.
    delta = std::clamp<int64_t>(delta, -32768, 32767);
    return static_cast<uint16_t>(static_cast<int16_t>(delta));
}

} // namespace

// Adds events to mPending and mWheel until SYN_REPORT. For example REL_X 3, REL_Y -1 and BTN_LEFT
// 1 answer false one by one, then SYN_REPORT yields one record with motion (3, -1) and the
// left-down flag.
bool EvdevMouseTranslator::Feed(const input_event &event, RawMouseInput &out) {
    switch (event.type) {
    case EV_REL:
        if (event.code == REL_X)
            mPending.mLastX += event.value;
        else if (event.code == REL_Y)
            mPending.mLastY += event.value;
        else if (event.code == REL_WHEEL)
            mWheel += event.value;
        else
            return false;
        // Reached only for the three codes above; other relative axes return earlier, so a report
        // made up of them alone produces no record.
        mbDirty = true;
        return false;
    case EV_KEY:
        // 2 is the keyboard's auto-repeat; a button is pressed (1) or released (0).
        if (event.value != 0 && event.value != 1)
            return false;
        for (const ButtonFlags &button : kButtons)
            if (event.code == button.mCode) {
                // Flags are combined, so several button changes in one report share a record.
                mPending.mButtonFlags |= event.value == 1 ? button.mDown : button.mUp;
                mbDirty = true;
            }
        return false;
    case EV_SYN:
        // Other synchronisation codes do not close a record, and a report that changed nothing of
        // interest is swallowed.
        if (event.code != SYN_REPORT || !mbDirty)
            return false;
        // Notches that cancel within a report leave the wheel flag off, though the record still
        // goes out.
        if (mWheel != 0) {
            mPending.mButtonFlags |= kRawMouseWheel;
            mPending.mButtonData = WheelData(mWheel);
        }
        out = mPending;
        // Set on the record itself, because resetting mPending below puts its device back to 0.
        out.mDevice = mDevice;
        out.mType = 0;
        mPending = RawMouseInput();
        mWheel = 0;
        mbDirty = false;
        return true;
    default:
        return false;
    }
}

// ---- Input devices -----------------------------------------------------------------------------

namespace {

class EvdevMouseSource : public RawMouseSource {
public:
    // A plain record without a destructor: the vector may copy it freely while growing or erasing,
    // and only Close releases the descriptor and the libevdev handle.
    struct Device {
        int mFd = -1;
        libevdev *mpDevice = nullptr;
        EvdevMouseTranslator mTranslator;
        explicit Device(uint64_t id) : mTranslator(id) {}
    };

    ~EvdevMouseSource() override {
        for (Device &device : mDevices)
            Close(device);
    }

    const char *GetKind() const override { return "evdev"; }

    // Takes over both the descriptor and the libevdev handle; the caller must not close them
    // afterwards.
    void Add(int fd, libevdev *evdev, uint64_t id) {
        mDevices.emplace_back(id);
        mDevices.back().mFd = fd;
        mDevices.back().mpDevice = evdev;
    }
    bool IsEmpty() const { return mDevices.empty(); }

    void Read(std::vector<RawMouseInput> &out) override {
        for (Device &device : mDevices) {
            if (device.mpDevice == nullptr)
                continue;
            // Records read before a failure stay in the output.
            if (!Drain(device, out))
                Close(device); // unplugged or broken: never read again
        }
        // Closed devices, marked by their null handle, are removed after the loop so that the
        // iteration above stays valid. Nothing needs freeing here, since Close has done it.
        mDevices.erase(std::remove_if(mDevices.begin(), mDevices.end(),
                                      [](const Device &device) { return device.mpDevice == nullptr; }),
                       mDevices.end());
    }

private:
    // Reads until nothing is waiting and answers true; false means the device failed and must be
    // closed.
    static bool Drain(Device &device, std::vector<RawMouseInput> &out) {
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event event = {};
            const int rc = libevdev_next_event(device.mpDevice, flags, &event);
            // In normal mode this means no event is waiting. In sync mode it means the state
            // differences are used up, and newer events may still follow.
            if (rc == -EAGAIN) {
                if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                    flags = LIBEVDEV_READ_FLAG_NORMAL; // resynchronised; go on with new events
                    continue;
                }
                return true;
            }
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // Events were dropped: the state differences come next, as ordinary events.
                flags = LIBEVDEV_READ_FLAG_SYNC;
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                return false;
            }
            RawMouseInput input;
            // Events with the sync status are fed as well: during a resync each difference arrives
            // with it. The SYN_DROPPED event that starts the resync is ignored by Feed.
            if (device.mTranslator.Feed(event, input))
                out.push_back(input);
        }
    }

    static void Close(Device &device) {
        // libevdev_free does not close the descriptor, so that is done separately. Resetting both
        // fields makes a second Close harmless.
        if (device.mpDevice != nullptr)
            libevdev_free(device.mpDevice);
        if (device.mFd >= 0)
            close(device.mFd);
        device.mpDevice = nullptr;
        device.mFd = -1;
    }

    std::vector<Device> mDevices;
};

bool IsMouse(const libevdev *device) {
    // Requiring both relative axes and a left button leaves out keyboards and devices that report
    // only absolute positions.
    return libevdev_has_event_code(device, EV_REL, REL_X) && libevdev_has_event_code(device, EV_REL, REL_Y) &&
           libevdev_has_event_code(device, EV_KEY, BTN_LEFT);
}

} // namespace

std::unique_ptr<RawMouseSource> CreateEvdevMouseSource(const std::string &folder) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return nullptr;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("event", 0) == 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // A fixed order, so that device ids do not depend on the directory's.
    std::sort(names.begin(), names.end());
    auto source = std::make_unique<EvdevMouseSource>();
    // Ids start at 1, as 0 is the system mouse of the SDL source, and only accepted devices use
    // one up. The names are sorted as text, so event10 comes before event2.
    uint64_t nextId = 1;
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        // Without O_NONBLOCK, Drain would wait for the next event instead of getting -EAGAIN, and
        // Read would block.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue; // unreadable (permissions): not ours to read
        libevdev *device = nullptr;
        // IsMouse runs only after a successful set-up, so it never sees a null device. A rejected
        // device has no owner yet, so its handle and descriptor are released here.
        if (libevdev_new_from_fd(fd, &device) != 0 || !IsMouse(device)) {
            if (device != nullptr)
                libevdev_free(device);
            close(fd);
            continue;
        }
        source->Add(fd, device, nextId++);
    }
    // Null, not an empty source, is what makes CreateRawMouseSource fall back to SDL.
    if (source->IsEmpty())
        return nullptr;
    return source;
}

// ---- The system mouse through SDL2 -------------------------------------------------------------

namespace {

// Gathers mouse events through an SDL event watch: Watch passes each event to Take, which queues a
// record in mPending until Read collects it.
class SdlMouseSource : public RawMouseSource {
public:
    SdlMouseSource() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        mbUp = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
        if (mbUp)
            SDL_AddEventWatch(&Watch, this);
    }
    ~SdlMouseSource() override {
        if (!mbUp)
            return;
        // The watch holds a pointer to this object, so it is removed before the members are
        // destroyed.
        SDL_DelEventWatch(&Watch, this);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    bool IsUp() const { return mbUp; }

    const char *GetKind() const override { return "sdl"; }

    void Read(std::vector<RawMouseInput> &out) override {
        std::lock_guard<std::mutex> guard(mLock);
        out.insert(out.end(), mPending.begin(), mPending.end());
        mPending.clear();
    }

    void OnPointerWarped(int clientX, int clientY) override {
        // Only the newest target is remembered; a second warp before the first has arrived
        // replaces it.
        std::lock_guard<std::mutex> guard(mLock);
        mbWarpPending = true;
        mWarpX = clientX;
        mWarpY = clientY;
    }

private:
    // Sees every event as it joins SDL's queue, without taking it from the window's pump.
    static int Watch(void *context, SDL_Event *event) {
        static_cast<SdlMouseSource *>(context)->Take(*event);
        // SDL ignores what an event watch returns, so this cannot filter the event.
        return 1;
    }

    void Take(const SDL_Event &event) {
        RawMouseInput input;
        switch (event.type) {
        case SDL_MOUSEMOTION:
            // SDL can synthesise mouse events from touches; those are not mouse input and are
            // dropped here and below.
            if (event.motion.which == SDL_TOUCH_MOUSEID)
                return;
            if (IsWarpArrival(event.motion.x, event.motion.y))
                return;
            input.mLastX = event.motion.xrel;
            input.mLastY = event.motion.yrel;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.which == SDL_TOUCH_MOUSEID)
                return;
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            switch (event.button.button) {
            case SDL_BUTTON_LEFT: input.mButtonFlags = down ? kRawMouseLeftDown : kRawMouseLeftUp; break;
            case SDL_BUTTON_RIGHT: input.mButtonFlags = down ? kRawMouseRightDown : kRawMouseRightUp; break;
            case SDL_BUTTON_MIDDLE: input.mButtonFlags = down ? kRawMouseMiddleDown : kRawMouseMiddleUp; break;
            case SDL_BUTTON_X1: input.mButtonFlags = down ? kRawMouseButton4Down : kRawMouseButton4Up; break;
            case SDL_BUTTON_X2: input.mButtonFlags = down ? kRawMouseButton5Down : kRawMouseButton5Up; break;
            default: return;
            }
            break;
        }
        case SDL_MOUSEWHEEL: {
            // A purely horizontal scroll has y equal to 0 and makes no record.
            if (event.wheel.which == SDL_TOUCH_MOUSEID || event.wheel.y == 0)
                return;
            int64_t notches = event.wheel.y;
            // SDL reports flipped scrolling with the sign reversed, so it is undone: y of -1
            // becomes 1 notch, stored as 120.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                notches = -notches;
            input.mButtonFlags = kRawMouseWheel;
            input.mButtonData = WheelData(notches);
            break;
        }
        default:
            return;
        }
        // Locked only now, because IsWarpArrival takes the same non-recursive mutex and must have
        // released it first.
        std::lock_guard<std::mutex> guard(mLock);
        mPending.push_back(input);
    }

    // The motion that lands on the pointer's warp target is the warp, not the user.
    bool IsWarpArrival(int x, int y) {
        std::lock_guard<std::mutex> guard(mLock);
        // Motion to other places passes through as the user's and leaves the warp pending.
        if (!mbWarpPending || x != mWarpX || y != mWarpY)
            return false;
        // One warp swallows one motion; later ones at the same spot count again.
        mbWarpPending = false;
        return true;
    }

    bool mbUp = false;
    std::mutex mLock; // SDL may add events from other threads
    std::vector<RawMouseInput> mPending;
    bool mbWarpPending = false;
    int mWarpX = 0;
    int mWarpY = 0;
};

} // namespace

std::unique_ptr<RawMouseSource> CreateSdlMouseSource() {
    auto source = std::make_unique<SdlMouseSource>();
    if (!source->IsUp())
        return nullptr;
    return source;
}

std::unique_ptr<RawMouseSource> CreateRawMouseSource(const std::string &folder, std::string &note) {
    if (std::unique_ptr<RawMouseSource> devices = CreateEvdevMouseSource(folder)) {
        note = "Separate mice: reading the input devices of " + folder + "\n";
        return devices;
    }
    // The note is set before SDL is tried, and the result is still null if its event subsystem
    // does not start.
    note = "Separate mice: no input device of " + folder + " can be read; using the system mouse\n";
    return CreateSdlMouseSource();
}

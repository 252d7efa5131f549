// The controller table: its 50 rows, its lookups and the posting of controller events through it.
#include "GameApp/Input/PlatformInputMapper.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "GameApp/Input/InputMapper.h"

Ptr<PlatformInputMapper> PlatformInputMapper::sInstance;

namespace {

// (controller code, engine code) in table order. The first two buttons of the Xbox and PS3
// families double as the mouse buttons; the Wii's A and B are mouse buttons only.
constexpr PlatformInputMapper::EventMapping kRows[PlatformInputMapper::kRowCount] = {
    // Xbox
    {0x1100, 512}, {0x1100, 768}, {0x1101, 513}, {0x1101, 769}, {0x1102, 514}, {0x1103, 515},
    {0x1104, 516}, {0x1105, 517}, {0x1109, 518}, {0x1108, 519}, {0x1106, 520}, {0x1107, 521},
    {0x110A, 522}, {0x110B, 523}, {0x110C, 527}, {0x110D, 526}, {0x110E, 524}, {0x110F, 525},
    // Wii
    {0x1200, 768}, {0x1201, 769}, {0x1202, 514}, {0x1203, 515}, {0x1204, 516}, {0x1205, 517},
    {0x1206, 518}, {0x1207, 527}, {0x1208, 526}, {0x1209, 524}, {0x120A, 525}, {0x120B, 520},
    {0x120C, 521},
    // PS3
    {0x1303, 512}, {0x1303, 768}, {0x1302, 513}, {0x1302, 769}, {0x1300, 514}, {0x1301, 515},
    {0x1304, 516}, {0x1307, 517}, {0x130B, 518}, {0x130A, 519}, {0x1305, 520}, {0x1308, 521},
    {0x1306, 522}, {0x1309, 523}, {0x130C, 527}, {0x130D, 526}, {0x130E, 524}, {0x130F, 525},
    // Touch
    {0x1400, 772},
};

} // namespace

void PlatformInputMapper::Init() {
    PlatformInputMapper *mapper = Create();
    mapper->mEventMappings.GrowBy(kRowCount);
    for (const EventMapping &row : kRows)
        mapper->mEventMappings.Add(row);
    // The new instance is counted before the old one is released.
    sInstance = mapper;
}

void PlatformInputMapper::Shutdown() { sInstance = nullptr; }

Ptr<PlatformInputMapper> GetPlatformInputMapper() { return PlatformInputMapper::sInstance; }

void PlatformInputMapper::GetPlatformInputCodes(int32_t inputCode, DCArray<int> &out) const {
    out.Clear();
    for (const EventMapping &row : mEventMappings)
        if (row.mInputCode == inputCode)
            out.Add(row.mPlatformInputCode);
}

void PlatformInputMapper::PostEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent,
                                    int32_t controller, InputMapper *filterMapper) {
    // Held for the walk: a script cannot run here, but the table must not go while it is read.
    Ptr<PlatformInputMapper> mapper = sInstance;
    if (!mapper)
        return;
    for (const EventMapping &row : mapper->mEventMappings)
        if (row.mPlatformInputCode == platformCode)
            InputMapper::PostEvent(row.mInputCode, kind, x, y, agent, controller, filterMapper);
}

void PlatformInputMapper::EventMapping::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPlatform, sInput;
    MetaBuilder<EventMapping>(pDesc)
        .Member<int32_t>(sPlatform, "mPlatformInputCode", offsetof(EventMapping, mPlatformInputCode))
        .Member<int32_t>(sInput, "mInputCode", offsetof(EventMapping, mInputCode));
}

void PtrModifyRefCount(PlatformInputMapper *mapper, int delta) {
    if (mapper == nullptr)
        return;
    if (delta < 0 && mapper->mRefCount <= 1) {
        delete mapper;
        return;
    }
    mapper->mRefCount += delta;
}

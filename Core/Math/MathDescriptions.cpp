// Type descriptions of the math values: members in stored order, class flags, and the text,
// parse, equality and interpolation operations. Saving goes through the member walk or the
// serialisers installed here; comparison and arithmetic fall to the reflection defaults.
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializeMath.h"
#include "Core/String.h"
#include "Platform/CRT/WinCRT.h"

#include <cmath>
#include <cstddef>

namespace {

// Plain float records: no block around them when they are members, and numeric like the floats.
constexpr uint32_t kPlainValueFlags = eMetaClassNoBlock | eMetaClassFlag4;

template <class T, size_t N> void AddFloatMembers(MetaClassDescription* pDesc, MetaMemberDescription (&members)[N],
                                                  const char* const (&names)[N], const size_t (&offsets)[N])
{
    for (size_t i = 0; i < N; ++i) {
        members[i].Init(names[i], int32_t(offsets[i]), &GetMetaClassDescription<float>);
        pDesc->AddMember(&members[i]);
    }
}

// Reads N comma-separated fields: each field is the leading number of what is left (0 when there
// is none), then the text up to and including the next ',' goes. A missing ',' removes nothing,
// so a short text repeats its last field ("1,2" gives 1, 2, 2).
template <size_t N> void ParseFields(const char* text, float (&out)[N])
{
    const char* at = text ? text : "";
    for (size_t i = 0; i < N; ++i) {
        char* end = nullptr;
        out[i] = float(WinCRT::StrToD(at, &end));
        for (const char* p = at; *p; ++p) {
            if (*p == ',') {
                at = p + 1;
                break;
            }
        }
    }
}

const char* SourceText(void* pUserData)
{
    return pUserData ? static_cast<const String*>(pUserData)->c_str() : nullptr;
}

// --- Vector3 -------------------------------------------------------------------------------------

int Vector3ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    const auto* v = static_cast<const Vector3*>(pObj);
    *static_cast<String*>(pUserData) = WinCRT::FormatString("%f,%f,%f", double(v->x), double(v->y), double(v->z)).c_str();
    return eMetaOpSucceed;
}

int Vector3FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr)
        return eMetaOpSucceed;
    float f[3];
    ParseFields(SourceText(pUserData), f);
    *static_cast<Vector3*>(pObj) = Vector3(f[0], f[1], f[2]);
    return eMetaOpSucceed;
}

// Equal when the squared distance, summed in single precision, is below 1e-8.
int Vector3Equivalence(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* data = static_cast<MetaOpEquivalenceData*>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    if (pObj == nullptr || data->mpOther == nullptr) {
        data->mbEqual = false;
        return eMetaOpSucceed;
    }
    const Vector3 d = *static_cast<const Vector3*>(pObj) - *static_cast<const Vector3*>(data->mpOther);
    data->mbEqual = d.x * d.x + d.y * d.y + d.z * d.z < 1e-8f;
    return eMetaOpSucceed;
}

// --- Quaternion ----------------------------------------------------------------------------------

int QuaternionToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    const auto* q = static_cast<const Quaternion*>(pObj);
    *static_cast<String*>(pUserData) =
        WinCRT::FormatString("%f,%f,%f,%f", double(q->x), double(q->y), double(q->z), double(q->w)).c_str();
    return eMetaOpSucceed;
}

int QuaternionFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr)
        return eMetaOpSucceed;
    float f[4];
    ParseFields(SourceText(pUserData), f);
    *static_cast<Quaternion*>(pObj) = Quaternion(f[0], f[1], f[2], f[3]);
    return eMetaOpSucceed;
}

// Exact component equality, no tolerance (unlike Vector3).
int QuaternionEquivalence(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* data = static_cast<MetaOpEquivalenceData*>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    *static_cast<const Quaternion*>(pObj) == *static_cast<const Quaternion*>(data->mpOther);
    return eMetaOpSucceed;
}

// --- Polar ---------------------------------------------------------------------------------------

// Only the lengths are compared (within 1e-6, both bounds inclusive); the angles are not.
int PolarEquivalence(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* data = static_cast<MetaOpEquivalenceData*>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    if (pObj == nullptr || data->mpOther == nullptr) {
        data->mbEqual = false;
        return eMetaOpSucceed;
    }
    const float a = static_cast<const Polar*>(pObj)->mR, b = static_cast<const Polar*>(data->mpOther)->mR;
    data->mbEqual = a >= b - 1e-6f && a <= b + 1e-6f;
    return eMetaOpSucceed;
}

// --- Color ---------------------------------------------------------------------------------------

int ColorToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    const auto* c = static_cast<const Color*>(pObj);
    *static_cast<String*>(pUserData) =
        WinCRT::FormatString("%f,%f,%f,%f", double(c->r), double(c->g), double(c->b), double(c->a)).c_str();
    return eMetaOpSucceed;
}

int ColorFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr)
        return eMetaOpSucceed;
    float f[4];
    ParseFields(SourceText(pUserData), f);
    *static_cast<Color*>(pObj) = Color(f[0], f[1], f[2], f[3]);
    return eMetaOpSucceed;
}

int ColorEquivalence(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* data = static_cast<MetaOpEquivalenceData*>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    *static_cast<const Color*>(pObj) == *static_cast<const Color*>(data->mpOther);
    return eMetaOpSucceed;
}

} // namespace

void Vector3::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    static MetaMemberDescription members[3];
    AddFloatMembers<Vector3>(pDesc, members, {"x", "y", "z"}, {offsetof(Vector3, x), offsetof(Vector3, y), offsetof(Vector3, z)});
    InstallMathSerializers(pDesc, nullptr);
    InstallMetaOperation<Vector3, eMetaOpToString>(pDesc, &Vector3ToString);
    InstallMetaOperation<Vector3, eMetaOpFromString>(pDesc, &Vector3FromString);
    InstallMetaOperation<Vector3, eMetaOpEquivalence>(pDesc, &Vector3Equivalence);
    InstallMetaOperation<Vector3, eMetaOpInterpolate>(pDesc, &MetaOperation_InterpolateVector3);
}

void Quaternion::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    static MetaMemberDescription members[4];
    AddFloatMembers<Quaternion>(pDesc, members, {"x", "y", "z", "w"},
                                {offsetof(Quaternion, x), offsetof(Quaternion, y), offsetof(Quaternion, z),
                                 offsetof(Quaternion, w)});
    InstallMathSerializers(nullptr, pDesc);
    InstallMetaOperation<Quaternion, eMetaOpToString>(pDesc, &QuaternionToString);
    InstallMetaOperation<Quaternion, eMetaOpFromString>(pDesc, &QuaternionFromString);
    InstallMetaOperation<Quaternion, eMetaOpEquivalence>(pDesc, &QuaternionEquivalence);
    InstallMetaOperation<Quaternion, eMetaOpInterpolate>(pDesc, &MetaOperation_InterpolateQuaternion);
}

void Polar::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription members[3];
    AddFloatMembers<Polar>(pDesc, members, {"mR", "mTheta", "mPhi"},
                           {offsetof(Polar, mR), offsetof(Polar, mTheta), offsetof(Polar, mPhi)});
    InstallMetaOperation<Polar, eMetaOpEquivalence>(pDesc, &PolarEquivalence);
}

void Color::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    static MetaMemberDescription members[4];
    AddFloatMembers<Color>(pDesc, members, {"r", "g", "b", "a"},
                           {offsetof(Color, r), offsetof(Color, g), offsetof(Color, b), offsetof(Color, a)});
    InstallMetaOperation<Color, eMetaOpEquivalence>(pDesc, &ColorEquivalence);
    InstallMetaOperation<Color, eMetaOpFromString>(pDesc, &ColorFromString);
    InstallMetaOperation<Color, eMetaOpToString>(pDesc, &ColorToString);
}

// Type descriptions of the math values: members in stored order, class flags, and the text,
// parse, equality and interpolation operations. Saving goes through the member walk or the
// serialisers installed here; comparison and arithmetic fall to the reflection defaults.
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializeMath.h"
#include "Core/String.h"
#include "Platform/CRT/WinCRT.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Plain float records: no block around them when they are members, and numeric like the floats.
constexpr uint32_t kPlainValueFlags = eMetaClassNoBlock | eMetaClassFlag4;

// The float members of each value type, in stored order; the generic operations below work from
// these lists instead of one copy per type.
template <class T> struct FloatFields;
template <> struct FloatFields<Vector3> {
    static constexpr float Vector3::*kMembers[] = {&Vector3::x, &Vector3::y, &Vector3::z};
    static constexpr const char* kNames[] = {"x", "y", "z"};
    static constexpr size_t kOffsets[] = {offsetof(Vector3, x), offsetof(Vector3, y), offsetof(Vector3, z)};
};
template <> struct FloatFields<Quaternion> {
    static constexpr float Quaternion::*kMembers[] = {&Quaternion::x, &Quaternion::y, &Quaternion::z, &Quaternion::w};
    static constexpr const char* kNames[] = {"x", "y", "z", "w"};
    static constexpr size_t kOffsets[] = {offsetof(Quaternion, x), offsetof(Quaternion, y), offsetof(Quaternion, z),
                                          offsetof(Quaternion, w)};
};
template <> struct FloatFields<Color> {
    static constexpr float Color::*kMembers[] = {&Color::r, &Color::g, &Color::b, &Color::a};
    static constexpr const char* kNames[] = {"r", "g", "b", "a"};
    static constexpr size_t kOffsets[] = {offsetof(Color, r), offsetof(Color, g), offsetof(Color, b), offsetof(Color, a)};
};
template <> struct FloatFields<Polar> { // members only: Polar has no text form
    static constexpr const char* kNames[] = {"mR", "mTheta", "mPhi"};
    static constexpr size_t kOffsets[] = {offsetof(Polar, mR), offsetof(Polar, mTheta), offsetof(Polar, mPhi)};
};

template <class T> void AddFloatMembers(MetaClassDescription* pDesc)
{
    using F = FloatFields<T>;
    static MetaMemberDescription members[std::size(F::kNames)];
    for (size_t i = 0; i < std::size(F::kNames); ++i) {
        members[i].Init(F::kNames[i], int32_t(F::kOffsets[i]), &GetMetaClassDescription<float>);
        pDesc->AddMember(&members[i]);
    }
}

// "%f" of each field, joined by ','.
template <class T> int FloatFieldsToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    const T& value = *static_cast<const T*>(pObj);
    std::string text;
    for (float T::*member : FloatFields<T>::kMembers) {
        if (!text.empty())
            text += ',';
        text += WinCRT::FormatString("%f", double(value.*member));
    }
    *static_cast<String*>(pUserData) = text.c_str();
    return eMetaOpSucceed;
}

// Each field is the leading number of what is left of the text (0 when there is none), then the
// text up to and including the next ',' goes. A missing ',' removes nothing, so a short text
// repeats its last field ("1,2" gives 1, 2, 2). Always succeeds.
template <class T> int FloatFieldsFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj == nullptr)
        return eMetaOpSucceed;
    T& value = *static_cast<T*>(pObj);
    const char* at = pUserData ? static_cast<const String*>(pUserData)->c_str() : "";
    for (float T::*member : FloatFields<T>::kMembers) {
        char* end = nullptr;
        value.*member = float(WinCRT::StrToD(at, &end));
        if (const char* comma = std::strchr(at, ','))
            at = comma + 1;
    }
    return eMetaOpSucceed;
}

// Operation 9 through a comparison of two values; a missing value is never equal.
template <class T, bool (*Equal)(const T&, const T&)>
int EquivalenceBy(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* data = static_cast<MetaOpEquivalenceData*>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    Equal(*static_cast<const T*>(pObj), *static_cast<const T*>(data->mpOther));
    return eMetaOpSucceed;
}

// Every field equal as floats; no tolerance.
template <class T> bool FieldsExactlyEqual(const T& a, const T& b)
{
    for (float T::*member : FloatFields<T>::kMembers)
        if (!(a.*member == b.*member))
            return false;
    return true;
}

// Equal when the squared distance, summed in single precision, is below 1e-8.
bool Vector3sClose(const Vector3& a, const Vector3& b)
{
    const Vector3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z < 1e-8f;
}

// A transform has no text form: printing leaves the text and parsing the transform as they were.
int AnswerUnchanged(void*, MetaClassDescription*, MetaMemberDescription*, void*) { return eMetaOpSucceed; }

template <class T> void DescribeRange(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sMin, sMax;
    MetaBuilder<TRange<T>>(pDesc)
        .ClassFlags(kPlainValueFlags)
        .template Member<T>(sMin, "min", offsetof(TRange<T>, min))
        .template Member<T>(sMax, "max", offsetof(TRange<T>, max));
}

// Only the lengths are compared (within 1e-6, both bounds inclusive); the angles are not.
bool PolarLengthsClose(const Polar& a, const Polar& b) { return a.mR >= b.mR - 1e-6f && a.mR <= b.mR + 1e-6f; }

} // namespace

void Vector3::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    AddFloatMembers<Vector3>(pDesc);
    InstallMathSerializers(pDesc, nullptr);
    InstallMetaOperation<Vector3, eMetaOpToString>(pDesc, &FloatFieldsToString<Vector3>);
    InstallMetaOperation<Vector3, eMetaOpFromString>(pDesc, &FloatFieldsFromString<Vector3>);
    InstallMetaOperation<Vector3, eMetaOpEquivalence>(pDesc, (&EquivalenceBy<Vector3, &Vector3sClose>));
    InstallMetaOperation<Vector3, eMetaOpInterpolate>(pDesc, &MetaOperation_InterpolateVector3);
}

void Quaternion::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    AddFloatMembers<Quaternion>(pDesc);
    InstallMathSerializers(nullptr, pDesc);
    InstallMetaOperation<Quaternion, eMetaOpToString>(pDesc, &FloatFieldsToString<Quaternion>);
    InstallMetaOperation<Quaternion, eMetaOpFromString>(pDesc, &FloatFieldsFromString<Quaternion>);
    InstallMetaOperation<Quaternion, eMetaOpEquivalence>(pDesc, (&EquivalenceBy<Quaternion, &FieldsExactlyEqual<Quaternion>>));
    InstallMetaOperation<Quaternion, eMetaOpInterpolate>(pDesc, &MetaOperation_InterpolateQuaternion);
}

void Polar::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    AddFloatMembers<Polar>(pDesc);
    InstallMetaOperation<Polar, eMetaOpEquivalence>(pDesc, (&EquivalenceBy<Polar, &PolarLengthsClose>));
}

void Color::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    pDesc->mFlags |= kPlainValueFlags;
    AddFloatMembers<Color>(pDesc);
    InstallMetaOperation<Color, eMetaOpEquivalence>(pDesc, (&EquivalenceBy<Color, &FieldsExactlyEqual<Color>>));
    InstallMetaOperation<Color, eMetaOpFromString>(pDesc, &FloatFieldsFromString<Color>);
    InstallMetaOperation<Color, eMetaOpToString>(pDesc, &FloatFieldsToString<Color>);
}

void Transform::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sRot, sTrans;
    MetaBuilder<Transform>(pDesc)
        .Operation<eMetaOpToString>(&AnswerUnchanged)
        .Operation<eMetaOpFromString>(&AnswerUnchanged)
        .Member<Quaternion>(sRot, "mRot", offsetof(Transform, mRot))
        .Member<Vector3>(sTrans, "mTrans", offsetof(Transform, mTrans));
}

void Rect::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sLeft, sRight, sTop, sBottom;
    MetaBuilder<Rect>(pDesc)
        .ClassFlags(eMetaClassNoBlock)
        .Member<int32_t>(sLeft, "left", offsetof(Rect, left))
        .Member<int32_t>(sRight, "right", offsetof(Rect, right))
        .Member<int32_t>(sTop, "top", offsetof(Rect, top))
        .Member<int32_t>(sBottom, "bottom", offsetof(Rect, bottom));
}

void BoundingBox::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sMin, sMax;
    MetaBuilder<BoundingBox>(pDesc)
        .ClassFlags(eMetaClassNoBlock)
        .Member<Vector3>(sMin, "mMin", offsetof(BoundingBox, mMin))
        .Member<Vector3>(sMax, "mMax", offsetof(BoundingBox, mMax));
}

void Sphere::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sCenter, sRadius;
    MetaBuilder<Sphere>(pDesc)
        .Member<Vector3>(sCenter, "mCenter", offsetof(Sphere, mCenter))
        .Member<float>(sRadius, "mRadius", offsetof(Sphere, mRadius));
}

template <> void TRange<float>::InitMetaClassDescription(MetaClassDescription* pDesc) { DescribeRange<float>(pDesc); }
template <> void TRange<ULong32>::InitMetaClassDescription(MetaClassDescription* pDesc) { DescribeRange<ULong32>(pDesc); }

void Range::InitMetaClassDescription(MetaClassDescription* pDesc)
{
    static MetaMemberDescription sMin, sMax;
    MetaBuilder<Range>(pDesc)
        .Member<int>(sMin, "min", offsetof(Range, min))
        .Member<int>(sMax, "max", offsetof(Range, max));
}

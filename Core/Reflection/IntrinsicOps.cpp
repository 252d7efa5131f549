// The intrinsic meta operations of bool, the integer types, float, double, the 64-bit integer
// and String, and their registration. Which type gets which id follows the original engine's
// tables exactly (bool has no comparison, unsigned int neither comparison nor object state ...);
// a type missing from a row gets that id's default.
// Invariant: each function touches only the object and the user data's addresses; values move
// through memcpy, so unaligned members are safe.
#include "Core/Reflection/IntrinsicOps.h"

#include <cstdarg>
#include <cstring>

#include "Core/CRC.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Platform/CRT/WinCRT.h"

namespace {

// The arithmetic type a described number is stored as.
template <class T> struct NumberOf { using type = T; };
// Long32 and ULong32 stay types of their own for installation and for the format choice in
// IntegerToString, but load, store and compute as fixed 32-bit numbers. Types without a
// specialisation map to themselves.
template <> struct NumberOf<Long32> { using type = int32_t; };
template <> struct NumberOf<ULong32> { using type = uint32_t; };
template <class T> using Number = typename NumberOf<T>::type;

// Copies the bytes of Number<T> out of p, which callers have already checked for null. Nothing
// verifies that p really holds a T, so the caller's choice of T decides how many bytes are read.
template <class T> Number<T> Load(const void *p) {
    Number<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// T can't be deduced through Number<T>, so each call names it. That name also fixes the width
// written, and the value converts to it on the way in.
template <class T> void Store(void *p, Number<T> v) { std::memcpy(p, &v, sizeof v); }

// printf through the original platform's C runtime rules; no format checking, because "%ld"
// there takes a 32-bit value.
String FormatText(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The format alone decides how much is read from args, so argument types must match it
    // exactly: int32_t for "%d" and "%ld", double for "%f", uint64_t for "%I64u".
    std::string text = WinCRT::VFormatString(format, args);
    va_end(args);
    return String(text.c_str(), text.size());
}

// --- 41 comparison --------------------------------------------------------------------------

template <class T> int Comparison(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpComparisonData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpOther == nullptr)
        return eMetaOpFail;
    // mpOther is read as the same T as the object, so both sides must be of one type. Values are
    // compared here, not bits: 0.0f and -0.0f come out equal, although Equivalence tells them
    // apart.
    Number<T> a = Load<T>(pObj), b = Load<T>(data->mpOther);
    // NaN is neither equal, greater nor less.
    data->mbEqual = a == b;
    data->mbGreater = a > b;
    data->mbLess = a < b;
    return eMetaOpSucceed;
}

// --- 9 equivalence --------------------------------------------------------------------------

// Compares the stored bits: 0.0f and -0.0f differ, two identical NaNs are equal.
template <class T> int Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    // A missing object or missing other is an answer, not a failure: mbEqual becomes false and the
    // operation succeeds, even when both are null. Comparison fails in the same situation.
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr && std::memcmp(pObj, data->mpOther, sizeof(T)) == 0;
    return eMetaOpSucceed;
}

// Uses String's own operator== because the memcmp of Equivalence would look at the String object's
// bytes rather than at its text. Nulls are answered as in Equivalence.
int StringEquivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    *static_cast<const String *>(pObj) == *static_cast<const String *>(data->mpOther);
    return eMetaOpSucceed;
}

// --- 14 -------------------------------------------------------------------------------------

int Marker14(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// --- 15 object state ------------------------------------------------------------------------

template <class T> int ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    // mCrc is both input and output: the running value seeds the next call, so several values can
    // be folded into one state, and the order of the calls affects the result.
    data->mCrc = CRC32(data->mCrc, pObj, sizeof(T));
    return eMetaOpSucceed;
}

int StringObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpObjectStateData *>(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    const String &s = *static_cast<const String *>(pObj);
    // Only the characters are folded in, neither length nor terminator. An empty text leaves mCrc
    // as it was and still succeeds.
    if (!s.empty())
        data->mCrc = CRC32(data->mCrc, s.data(), s.size());
    return eMetaOpSucceed;
}

// --- 10 parse -------------------------------------------------------------------------------

const char *SourceText(void *pUserData) {
    // For parsing, the user data is the source String itself, not a data struct as in the
    // comparison or interpolation operations. The pointer returned belongs to that String and must
    // not outlive it.
    return pUserData != nullptr ? static_cast<const String *>(pUserData)->c_str() : nullptr;
}

// Assigns rather than constructs, so pObj must already be a live String.
int StringFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pObj) = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

int BoolFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const char *text = SourceText(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    // Matching is exact, with no trimming and no general case folding: "tRUE", "yes", " true" and
    // the empty text all store false and still report success. "True" has to stay in the list,
    // since that is what BoolToString writes.
    static const char *const kTrue[] = {"true", "1", "True", "TRUE", "t", "T"};
    bool value = false;
    for (const char *word : kTrue)
        value = value || std::strcmp(text, word) == 0;
    *static_cast<bool *>(pObj) = value;
    return eMetaOpSucceed;
}

// int and unsigned int read as the C runtime's atoi (32-bit, saturating); the bits are stored.
template <class T> int IntFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const char *text = SourceText(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    char *end = nullptr;
    // The end pointer is never examined, so text after the number is ignored and text without a
    // number is no failure: "12abc" stores 12, "abc" stores 0.
    int32_t v = WinCRT::StrToL(text, &end, 10);
    // Copying the signed bits lets an unsigned int survive a text round trip: 4294967295 prints as
    // "-1", which parses to -1 and stores 0xFFFFFFFF again.
    std::memcpy(pObj, &v, sizeof v);
    return eMetaOpSucceed;
}

int FloatFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const char *text = SourceText(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    // The text is read in double precision and then narrowed to float. As with the integers, end
    // is ignored, so unparsable text is not reported.
    char *end = nullptr;
    *static_cast<float *>(pObj) = static_cast<float>(WinCRT::StrToD(text, &end));
    return eMetaOpSucceed;
}

int ULongFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const char *text = SourceText(pUserData);
    if (pObj == nullptr || text == nullptr)
        return eMetaOpFail;
    char *end = nullptr;
    // The unsigned reader keeps the upper half of the range: "4294967295" is stored whole, where
    // the signed reader of IntFromString would stop at 2147483647. A leading minus negates in
    // unsigned arithmetic, so the "-1" that IntegerToString prints for 0xFFFFFFFF reads back to
    // the same bits.
    Store<ULong32>(pObj, WinCRT::StrToUL(text, &end, 10));
    return eMetaOpSucceed;
}

// The original engine leaves a 64-bit integer unchanged when parsing; kept, so that text
// round trips of stored ids never alter them.
int UInt64FromString(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// --- 23 print -------------------------------------------------------------------------------

String *TargetText(void *pUserData) { return static_cast<String *>(pUserData); }

// For printing, the user data is the destination String. It is overwritten, not appended to, here
// and in the other print operations.
int StringToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *TargetText(pUserData) = *static_cast<const String *>(pObj);
    return eMetaOpSucceed;
}

// Both words read back through BoolFromString: "True" is in its list, and "False" becomes false by
// matching nothing there.
int BoolToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *TargetText(pUserData) = *static_cast<const bool *>(pObj) ? "True" : "False";
    return eMetaOpSucceed;
}

// "%d" of int and unsigned int, "%ld" of long and unsigned long, "%d" of the zero-extended
// unsigned char and unsigned short: all through 32 signed bits, so 4294967295 prints "-1".
template <class T> int IntegerToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // Both formats take 32 bits under the emulated runtime. A host printf with a 64-bit long would
    // read too much for "%ld", which is why the text goes through FormatText.
    const bool isLong = std::is_same_v<T, Long32> || std::is_same_v<T, ULong32>;
    // Narrow unsigned types keep their value, so an unsigned char of 200 prints "200". A ULong32
    // above 2147483647 turns negative: 3000000000 prints "-1294967296".
    int32_t v = static_cast<int32_t>(Load<T>(pObj));
    *TargetText(pUserData) = FormatText(isLong ? "%ld" : "%d", v);
    return eMetaOpSucceed;
}

// "%f" writes six decimals, so the text can lose precision: 0.1f prints "0.100000", while
// 0.0000001f prints "0.000000" and parses back as zero.
int FloatToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *TargetText(pUserData) = FormatText("%f", static_cast<double>(*static_cast<const float *>(pObj)));
    return eMetaOpSucceed;
}

// "%I64u" is the Microsoft runtime's spelling for an unsigned 64-bit value, so the full range
// prints without passing through 32 bits as IntegerToString does.
int UInt64ToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *TargetText(pUserData) = FormatText("%I64u", Load<uint64_t>(pObj));
    return eMetaOpSucceed;
}

// --- 6 conversion ---------------------------------------------------------------------------

const MetaOpConvertFromData *ConvertSource(void *pUserData) {
    // Folds the two null checks into one result for the converters. mpFromDescription is not
    // checked; a null there simply matches none of the types they list.
    auto *data = static_cast<const MetaOpConvertFromData *>(pUserData);
    return (data != nullptr && data->mpFrom != nullptr) ? data : nullptr;
}

// The 32 bits of the source copied when it is one of the listed types. Other sources go on to the
// default conversion on purpose: its enumeration-to-int rule is only reachable this way, since
// int always has an operation of its own.
int IntConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    const MetaOpConvertFromData *data = ConvertSource(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    // Source types are recognised by the address of their description, not by name or hash.
    if (data->mpFromDescription == GetMetaClassDescription<Flags>() ||
        data->mpFromDescription == GetMetaClassDescription<unsigned int>()) {
        // A bit copy, not a range check: an unsigned 4294967295 arrives as -1. For Flags it takes
        // the first four bytes of the object.
        std::memcpy(pObj, data->mpFrom, sizeof(int32_t));
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

int ULongConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    const MetaOpConvertFromData *data = ConvertSource(pUserData);
    if (pObj == nullptr || data == nullptr)
        return eMetaOpFail;
    // Only int is handled here, again bit for bit, so -1 becomes 4294967295. Every other source
    // type is passed on to the default conversion.
    if (data->mpFromDescription == GetMetaClassDescription<int>()) {
        std::memcpy(pObj, data->mpFrom, sizeof(uint32_t));
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

// Installed so that String has a conversion of its own that refuses every source. Without it
// String would get the default conversion for this id.
int StringConvertFrom(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpFail; }

// --- 12 interpolation -----------------------------------------------------------------------

const MetaOpInterpolateData *InterpolateSource(void *pObj, void *pUserData) {
    // Checks the object as well as the data, so an interpolator needs just one null test before it
    // dereferences either. The factor is passed through unchecked.
    auto *data = static_cast<const MetaOpInterpolateData *>(pUserData);
    return (pObj != nullptr && data != nullptr && data->mpTarget != nullptr) ? data : nullptr;
}

int FloatInterpolate(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    float &v = *static_cast<float *>(pObj);
    // The object is both start and result, so repeated calls continue from the value last reached.
    // The factor is not clamped: from 2 toward 6, 0.25 gives 3 and 1.5 overshoots to 8.
    v = v + (*static_cast<const float *>(data->mpTarget) - v) * data->mFactor;
    return eMetaOpSucceed;
}

int IntInterpolate(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    int32_t v = Load<int>(pObj);
    int32_t target = Load<int>(data->mpTarget);
    float step = static_cast<float>(target - v) * data->mFactor;
    // The cast drops the fraction toward zero, so the value moves by whole steps and may lag: from
    // 10 toward 13 at 0.5 the step 1.5 becomes 1, giving 11. A step smaller than 1 leaves the
    // value where it is.
    Store<int>(pObj, v + static_cast<int32_t>(step));
    return eMetaOpSucceed;
}

// Unsigned values move by the signed distance, so moving down toward a smaller target works.
int ULongInterpolate(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    uint32_t v = Load<ULong32>(pObj);
    uint32_t target = Load<ULong32>(data->mpTarget);
    // A double holds each 32-bit value exactly, so the distance keeps its sign and full precision,
    // which a float or an unsigned subtraction would lose.
    double step = (static_cast<double>(target) - static_cast<double>(v)) * static_cast<double>(data->mFactor);
    // Going through int64_t matters because converting a negative double straight to an unsigned
    // type is undefined. From 10 toward 4 at 0.5 the step is -3, which becomes 4294967293, and the
    // 32-bit addition wraps to 7.
    Store<ULong32>(pObj, v + static_cast<uint32_t>(static_cast<int64_t>(step)));
    return eMetaOpSucceed;
}

// For types with nothing in between, such as bool and String: the value stays as it is below a
// factor of 0.5 and becomes the target from exactly 0.5 on.
template <class T> int StepInterpolate(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    if (data->mFactor >= 0.5f)
        *static_cast<T *>(pObj) = *static_cast<const T *>(data->mpTarget);
    return eMetaOpSucceed;
}

// --- 42 arithmetic --------------------------------------------------------------------------

template <class T> int Arithmetic(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpArithmeticData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpDelta == nullptr || data->mpResult == nullptr)
        return eMetaOpFail;
    using N = Number<T>;
    // Both operands are loaded before anything is written, so mpResult may point at the object or
    // at the delta. r starts unset; each path that reaches the Store assigns it.
    N a = Load<T>(pObj), d = Load<T>(data->mpDelta), r;
    // The branch must be chosen at compile time, because make_unsigned_t does not compile for
    // float and double.
    if constexpr (std::is_integral_v<N>) {
        // Integer arithmetic wraps in the value's own width.
        using U = std::make_unsigned_t<N>;
        // Unsigned arithmetic avoids signed overflow, which is undefined, and the cast back to U
        // undoes the promotion of narrow types to int. An unsigned char 250 plus 10 gives 260 and
        // stores 4; an int 2147483647 plus 1 gives -2147483648. An unknown code succeeds and
        // leaves mpResult untouched.
        if (data->mCode == eMetaArithmeticAdd)
            r = static_cast<N>(static_cast<U>(static_cast<U>(a) + static_cast<U>(d)));
        else if (data->mCode == eMetaArithmeticSubtract)
            r = static_cast<N>(static_cast<U>(static_cast<U>(a) - static_cast<U>(d)));
        else
            return eMetaOpSucceed;
    } else {
        if (data->mCode == eMetaArithmeticAdd)
            r = a + d;
        else if (data->mCode == eMetaArithmeticSubtract)
            r = a - d;
        else
            return eMetaOpSucceed;
    }
    Store<T>(data->mpResult, r);
    return eMetaOpSucceed;
}

// Fetching the description builds it when necessary, and a builder may install operations of its
// own. InstallOperation keeps the first function of an id, so fn takes effect only if the type has
// none for Id yet.
template <class T, int Id> void Install(MetaOperation fn) { InstallMetaOperation<T, Id>(GetMetaClassDescription<T>(), fn); }

// The comma fold makes one Install call per listed type, from left to right, each with its own
// instantiation. Adding a type to a list is therefore all it takes to give it the operation.
template <class... T> void InstallComparison() { (Install<T, eMetaOpComparison>(&Comparison<T>), ...); }
template <class... T> void InstallEquivalence() { (Install<T, eMetaOpEquivalence>(&Equivalence<T>), ...); }
// Fits only types whose whole state lies in their own bytes, since ObjectState folds in sizeof(T)
// bytes. String is installed separately for that reason.
template <class... T> void InstallObjectState() { (Install<T, eMetaOpObjectState>(&ObjectState<T>), ...); }
template <class... T> void InstallArithmetic() { (Install<T, eMetaOpArithmetic>(&Arithmetic<T>), ...); }

} // namespace

// Outside the unnamed namespace because the header offers it to the description builders.
int MetaOperation_InterpolateVector3(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    Vector3 &v = *static_cast<Vector3 *>(pObj);
    const Vector3 &t = *static_cast<const Vector3 *>(data->mpTarget);
    // All three components are computed from the old v before the assignment. The factor is
    // unclamped, as in FloatInterpolate.
    v = Vector3(v.x + (t.x - v.x) * data->mFactor, v.y + (t.y - v.y) * data->mFactor, v.z + (t.z - v.z) * data->mFactor);
    return eMetaOpSucceed;
}

int MetaOperation_InterpolateQuaternion(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    const MetaOpInterpolateData *data = InterpolateSource(pObj, pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    Quaternion &q = *static_cast<Quaternion *>(pObj);
    // Follows the rotation arc instead of blending components as the vector version does. The
    // result replaces q, which is also the starting rotation.
    q = Quaternion::Slerp(q, *static_cast<const Quaternion *>(data->mpTarget), data->mFactor);
    return eMetaOpSucceed;
}

void InstallIntrinsicSerializeOperations() { InitializeSerializeMetaOperations(); }

// The integer printers are instantiated per type because the width loaded differs, although every
// one of them formats 32 bits.
void InstallIntrinsicToStringOperations() {
    Install<String, eMetaOpToString>(&StringToString);
    Install<bool, eMetaOpToString>(&BoolToString);
    Install<int, eMetaOpToString>(&IntegerToString<int>);
    Install<unsigned int, eMetaOpToString>(&IntegerToString<unsigned int>);
    Install<Long32, eMetaOpToString>(&IntegerToString<Long32>);
    Install<ULong32, eMetaOpToString>(&IntegerToString<ULong32>);
    Install<unsigned char, eMetaOpToString>(&IntegerToString<unsigned char>);
    Install<unsigned short, eMetaOpToString>(&IntegerToString<unsigned short>);
    Install<float, eMetaOpToString>(&FloatToString);
    Install<uint64_t, eMetaOpToString>(&UInt64ToString);
}

// Shorter than the print list: Long32, unsigned char and unsigned short print through this file
// but get no parser here.
void InstallIntrinsicFromStringOperations() {
    Install<String, eMetaOpFromString>(&StringFromString);
    Install<bool, eMetaOpFromString>(&BoolFromString);
    Install<int, eMetaOpFromString>(&IntFromString<int>);
    Install<unsigned int, eMetaOpFromString>(&IntFromString<unsigned int>);
    Install<float, eMetaOpFromString>(&FloatFromString);
    Install<ULong32, eMetaOpFromString>(&ULongFromString);
    Install<uint64_t, eMetaOpFromString>(&UInt64FromString);
}

// One function serves all three types, since it ignores its arguments and just reports success.
void InstallIntrinsicOperation14() {
    Install<int, eMetaOpIntrinsicMarker>(&Marker14);
    Install<float, eMetaOpIntrinsicMarker>(&Marker14);
    Install<bool, eMetaOpIntrinsicMarker>(&Marker14);
}

void InstallIntrinsicObjectStateOperations() {
    InstallObjectState<bool, char, unsigned char, short, unsigned short, int, Long32, ULong32, float, uint64_t, double>();
    Install<String, eMetaOpObjectState>(&StringObjectState);
}

// uint64_t has an object state operation but no entry in this row, so the two lists must not be
// merged.
void InstallIntrinsicEquivalenceOperations() {
    InstallEquivalence<bool, char, unsigned char, short, unsigned short, int, Long32, ULong32, float, double>();
    Install<String, eMetaOpEquivalence>(&StringEquivalence);
}

// Vector3 and Quaternion may already have these functions from their own builders. The repeat is
// then ignored, and as the functions are the same, it does not matter which installation came
// first.
void InstallIntrinsicInterpolateOperations() {
    Install<String, eMetaOpInterpolate>(&StepInterpolate<String>);
    Install<bool, eMetaOpInterpolate>(&StepInterpolate<bool>);
    Install<int, eMetaOpInterpolate>(&IntInterpolate);
    Install<float, eMetaOpInterpolate>(&FloatInterpolate);
    Install<ULong32, eMetaOpInterpolate>(&ULongInterpolate);
    Install<Vector3, eMetaOpInterpolate>(&MetaOperation_InterpolateVector3);
    Install<Quaternion, eMetaOpInterpolate>(&MetaOperation_InterpolateQuaternion);
}

void InstallIntrinsicConvertOperations() {
    Install<int, eMetaOpConvertFrom>(&IntConvertFrom);
    Install<ULong32, eMetaOpConvertFrom>(&ULongConvertFrom);
    Install<String, eMetaOpConvertFrom>(&StringConvertFrom);
}

void InstallIntrinsicComparisonOperations() {
    InstallComparison<char, unsigned char, short, unsigned short, int, Long32, ULong32, float, double>();
}

// The same nine types as the comparison row. Each needs a Number<T> that is either integral or
// floating, as Arithmetic has a branch for each.
void InstallIntrinsicArithmeticOperations() {
    InstallArithmetic<char, unsigned char, short, unsigned short, int, Long32, ULong32, float, double>();
}

// Calling this twice changes nothing, because an id that is already installed keeps its first
// function. For the same reason, an operation meant to replace one of these must be installed
// before this runs.
void InitializeIntrinsicMetaOperations() {
    InstallIntrinsicSerializeOperations();
    InstallIntrinsicToStringOperations();
    InstallIntrinsicFromStringOperations();
    InstallIntrinsicOperation14();
    InstallIntrinsicObjectStateOperations();
    InstallIntrinsicEquivalenceOperations();
    InstallIntrinsicInterpolateOperations();
    InstallIntrinsicConvertOperations();
    InstallIntrinsicComparisonOperations();
    InstallIntrinsicArithmeticOperations();
    InstallComputedValueOperations();
}

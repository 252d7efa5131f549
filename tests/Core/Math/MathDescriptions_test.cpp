// The math values through the reflection core: members, flags, text and parse forms, equality,
// and the Flags conversion rules.
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs the math value types through their class descriptions instead of calling their methods
// directly. The helpers fetch the description of a type, perform one meta operation on a local
// object and expect it to return 1, so the tests themselves only state inputs and expected values.
// Member names come from walking the linked member list, text travels through a String, and an
// equality result comes back in a small data struct. The last test applies a conversion to Flags
// from two source types and checks both the return code and the stored value.
std::vector<std::string> MemberNames(MetaClassDescription* desc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = desc->mpFirstMember; m; m = m->mpNextMember) {
        // Holds for the types passed in here, whose members are plain floats. A type with any
        // other member type would fail at this line, not at the name comparison.
        EXPECT_EQ(m->GetMemberType(), GetMetaClassDescription<float>()) << m->mpName;
        names.emplace_back(m->mpName);
    }
    return names;
}

template <class T> std::string ToText(T value)
{
    String out;
    EXPECT_EQ(PerformMetaOperation(&value, GetMetaClassDescription<T>(), nullptr, eMetaOpToString, &out), 1);
    return out.c_str();
}

// The parse overwrites start, so a caller can pass a marker value and see whether a component was
// left untouched.
template <class T> T FromText(const char* text, T start = T())
{
    String in(text);
    EXPECT_EQ(PerformMetaOperation(&start, GetMetaClassDescription<T>(), nullptr, eMetaOpFromString, &in), 1);
    return start;
}

// Both values are taken by copy. The data struct only points at b, which stays alive until the
// call has returned.
template <class T> bool Equivalent(T a, T b)
{
    MetaOpEquivalenceData eq;
    eq.mpOther = &b;
    EXPECT_EQ(PerformMetaOperation(&a, GetMetaClassDescription<T>(), nullptr, eMetaOpEquivalence, &eq), 1);
    return eq.mbEqual;
}

// Masks out the initialized bit, so the expected numbers state just the remaining flags.
uint32_t ClassFlags(MetaClassDescription* desc) { return desc->mFlags & ~uint32_t(eMetaClassInitialized); }

} // namespace

TEST(MathDescriptions, MembersFlagsAndNames)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Vector3>()), (Names{"x", "y", "z"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Quaternion>()), (Names{"x", "y", "z", "w"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Color>()), (Names{"r", "g", "b", "a"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Polar>()), (Names{"mR", "mTheta", "mPhi"}));
    EXPECT_EQ(ClassFlags(GetMetaClassDescription<Vector3>()), 0x6u);
    EXPECT_EQ(ClassFlags(GetMetaClassDescription<Quaternion>()), 0x6u);
    EXPECT_EQ(ClassFlags(GetMetaClassDescription<Color>()), 0x6u);
    EXPECT_EQ(GetMetaClassDescription<Vector3>()->GetTypeName(), String("Vector3"));
    // Compares pointers: looking up by hash must lead to the very same description object, not to
    // an equal one.
    EXPECT_EQ(MetaClassDescription::FindByHash(GetMetaClassDescription<Quaternion>()->mHash),
              GetMetaClassDescription<Quaternion>());

    // New objects start as the types' defaults: zero vectors, the identity rotation.
    auto* q = static_cast<Quaternion*>(GetMetaClassDescription<Quaternion>()->New());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(*q, Quaternion::Identity());
    // The object came from New on this description, so it goes back through Delete on the same
    // one.
    GetMetaClassDescription<Quaternion>()->Delete(q);
    EXPECT_NE(GetMetaClassDescription<Vector3>()->GetOperation(eMetaOpSerialize), nullptr);
    EXPECT_NE(GetMetaClassDescription<Quaternion>()->GetOperation(eMetaOpInterpolate), nullptr);
}

TEST(MathDescriptions, TextForms)
{
    EXPECT_EQ(ToText(Vector3(1, 2, 3)), "1.000000,2.000000,3.000000");
    EXPECT_EQ(ToText(Quaternion(0, 0.5f, 0, 1)), "0.000000,0.500000,0.000000,1.000000");
    EXPECT_EQ(ToText(Color(1, 0.5f, 0, 1)), "1.000000,0.500000,0.000000,1.000000");

    struct Case {
        const char* text;
        Vector3 expected;
    };
    // Parsing starts from (9, 9, 9), so a 9 in the result would mean a component was skipped.
    // Missing components repeat the last one given: "1,2" becomes (1, 2, 2) and "4" becomes (4, 4,
    // 4). Empty text gives zeros, and a component that is not a number reads as 0 without stopping
    // those after it. Spaces and exponents are accepted, so " -2e1 " is -20.
    const Case cases[] = {{"1,2,3", {1, 2, 3}},       {"1,2", {1, 2, 2}},     {"", {0, 0, 0}},
                          {"4", {4, 4, 4}},           {"x,2,3", {0, 2, 3}},   {"1.5, -2e1 ,3", {1.5f, -20, 3}},
                          {"0x10,1,1", {0, 1, 1}}}; // decimal only
    for (const Case& c : cases)
        EXPECT_EQ(FromText<Vector3>(c.text, Vector3(9, 9, 9)), c.expected) << c.text;
    EXPECT_EQ(FromText<Quaternion>("1,2"), Quaternion(1, 2, 2, 2));
    EXPECT_EQ(FromText<Color>("0.25,0.5,0.75,1"), Color(0.25f, 0.5f, 0.75f, 1));
    // The channels print with six decimals, 0.1f as "0.100000", which parses back to the same
    // float.
    EXPECT_EQ(FromText<Color>(ToText(Color(0.1f, 0.2f, 0.3f, 0.4f)).c_str()), Color(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST(MathDescriptions, Equivalence)
{
    // The tolerance differs by type. For Vector3 a difference of 0.00005 passes and 0.0002 fails;
    // for Vector2 0.0009 still passes and 0.0011 fails.
    EXPECT_TRUE(Equivalent(Vector3(1, 2, 3), Vector3(1.00005f, 2, 3)));
    EXPECT_FALSE(Equivalent(Vector3(1, 2, 3), Vector3(1.0002f, 2, 3)));
    EXPECT_TRUE(Equivalent(Vector2(1, 2), Vector2(1.0009f, 2)));
    EXPECT_FALSE(Equivalent(Vector2(1, 2), Vector2(1.0011f, 2)));
    // Color and Quaternion get no such tolerance: a channel just below 1, or 1e-7 in one
    // component, already makes them unequal.
    EXPECT_FALSE(Equivalent(Color(1, 0, 0, 1), Color(1, 0, 0, 0.9999999f)));
    EXPECT_TRUE(Equivalent(Color(1, 0, 0, 1), Color(1, 0, 0, 1)));
    EXPECT_FALSE(Equivalent(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 1e-7f, 1)));
    EXPECT_TRUE(Equivalent(Quaternion(0.5f, 0, 0, 1), Quaternion(0.5f, 0, 0, 1)));
    // b differs from a by about 0.000001 in radius and widely in both angles; c has equal angles
    // but a radius about 0.00001 away, which is too far.
    Polar a{2.0f, 0.1f, 0.2f}, b{2.000001f, 3.0f, -1.0f}, c{2.00001f, 0.1f, 0.2f};
    EXPECT_TRUE(Equivalent(a, b)); // angles are not compared
    EXPECT_FALSE(Equivalent(a, c));
    // NaN compares unequal to everything, itself included, so a vector holding one is not
    // equivalent even to its own copy.
    EXPECT_FALSE(Equivalent(Vector3(NAN, 0, 0), Vector3(NAN, 0, 0)));
}

TEST(MathDescriptions, FlagsConvertOnlyFromInt)
{
    MetaClassDescription* desc = GetMetaClassDescription<Flags>();
    Flags flags;
    flags.mFlags = 7;
    float source = 3.0f;
    MetaOpConvertFromData data;
    data.mpFrom = &source;
    data.mpFromDescription = GetMetaClassDescription<float>();
    // A float source is refused: the operation returns 0 and the old value 7 stays in place.
    EXPECT_EQ(PerformMetaOperation(&flags, desc, nullptr, eMetaOpConvertFrom, &data), 0);
    EXPECT_EQ(flags.mFlags, 7u);
    int word = 0x55;
    data.mpFrom = &word;
    data.mpFromDescription = GetMetaClassDescription<int>();
    // An int source is accepted and replaces the whole word; 0x55 does not keep the bit 0x02 that
    // 7 had set.
    EXPECT_EQ(PerformMetaOperation(&flags, desc, nullptr, eMetaOpConvertFrom, &data), 1);
    EXPECT_EQ(flags.mFlags, 0x55u);
    EXPECT_EQ(PerformMetaOperation(&flags, desc, nullptr, 4, nullptr), 1);
}

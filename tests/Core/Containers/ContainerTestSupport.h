// Test support for the container tests: a fixture that makes sure the intrinsic operations of the
// primitive types and String are installed (another test may have run the reflection shutdown).
#pragma once

#include "Core/Reflection/IntrinsicOps.h"

#include <gtest/gtest.h>

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeIntrinsicMetaOperations(); }
};

// Scalar quantisation, fixed-point decoding and the angular form of unit normals. Every
// float-to-integer conversion here truncates toward zero.
#pragma once

#include "Core/Math/Vector3.h"

#include <cstdint>

// An n-bit code of v within the bounds a and b (taken in either order); non-finite values give 0.
uint32_t QuantizeFloat(float v, int bits, float a, float b);
float DequantizeFloat(uint32_t code, int bits, float a, float b);
// A signed 16-bit fixed-point value with `fractionBits` fraction bits.
float FixedToFloat(uint16_t code, int fractionBits);

// (theta, phi) of a normal; a NaN normal gives (0, 0) and a console message (at most 50 times).
void NormalToSpherical(const Vector3& n, float& theta, float& phi);
// How many invalid-normal messages have been printed in this process (never more than 50).
int NormalToSphericalReportCount();
Vector3 SphericalToNormal(float theta, float phi);

// The OpenGL backend of the Direct3D 9 device.
//
// How Direct3D 9's conventions are kept on GL:
// - Memory layout: every surface keeps Direct3D's row order (row 0 is the top). Clip control
//   (upper-left origin, depth 0..1) makes GL rasterise row 0 at the top of the viewport and take
//   clip-space depth in [0, w]; viewports, scissors, blits and read-backs then use Direct3D's
//   coordinates unchanged. Only a window's final blit flips.
// - Pixel centres and the fill rule: every vertex position moves by one offset after its vertex
//   shader, which puts Direct3D's integer pixel centres on GL's and settles pixels on an edge
//   by Direct3D's top-left rule (PositionFixup in GLBackend.cpp says how).
// - Formats: 8-bit colour formats are stored as sRGB-capable textures whose decoding is off
//   unless the sampler asks for it (D3DSAMP_SRGBTEXTURE) and whose encoding on write follows
//   D3DRS_SRGBWRITEENABLE; formats GL lacks (L6V5U5, X8L8V8U8) are widened to half floats on
//   upload; missing channels read as Direct3D 9 defines them (texture swizzles).
// - The fixed draw path (no vertex shader) is one built-in shader pair: world x view x
//   projection, and texture stage 0 with Direct3D 9's defaults (colour: texture x diffuse;
//   alpha: the texture's; the diffuse colour alone when no texture is bound).
// - State is applied at draw time and only where the GL value differs from the one last set,
//   so redundant Direct3D calls cost no GL call.
// Multisampling is reported by the profile but rendered with one sample.
#pragma once

#include <memory>

#include "Platform/D3D9/D3D9.h"

class D3D9Backend;

// A GL backend for the configuration: headless (EGL) or on the SDL window `window`. Null when no
// GL context can be had.
std::unique_ptr<D3D9Backend> D3D9CreateGLBackend(const D3D9Configuration &configuration, HWND window);

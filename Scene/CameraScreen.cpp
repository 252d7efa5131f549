// Cameras: mappings between world positions and screen pixels. The screen rectangle is the device
// viewport while the forced aspect ratio is on, else the game window's client area; F, the focal
// length in pixels, is half the rectangle's height over tan(vertical / 2). Camera space is the
// node's own frame: +Z ahead, +Y up, +X to the left of the picture. Without a game window (or with
// a rectangle of no size) the mappings answer the fixed values their comments give.
#include <algorithm>
#include <cmath>

#include "GameApp/Window/GameWindow.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"

namespace {

// The focal length in pixels for a rectangle height; 0 when it cannot be computed.
float FocalLength(const Camera &camera, int32_t height) {
    float horizontal = 0.0f, vertical = 0.0f;
    if (!camera.GetFieldOfViewAngles(horizontal, vertical))
        return 0.0f;
    const float f = (static_cast<float>(height) * 0.5f) / std::tan(vertical * 0.5f);
    return std::isfinite(f) ? f : 0.0f;
}

bool ViewportRect(WindowRect &rect) {
    rect = WindowRect();
    return GameWindow::Get() != nullptr && RenderDevice::GetViewportRect(rect);
}

} // namespace

Vector3 Camera::WorldToScreenPos(const Vector3 &world) {
    WindowRect rect;
    if (!RenderDevice::GetPictureRect(rect))
        return Vector3(0.0f, 0.0f, 0.0f);
    const Transform &t = GetNodeTransform();
    Vector3 local = t.ToLocal(world);
    if (local.z == 0.0f)
        local.z = -0.000001f;
    const float w = static_cast<float>(rect.Width()), h = static_cast<float>(rect.Height());
    const float f = FocalLength(*this, rect.Height());
    if (!(w > 0.0f) || !(h > 0.0f) || f == 0.0f)
        return Vector3(0.0f, 0.0f, 0.0f);
    return Vector3((w * 0.5f - f * local.x / local.z) / w, (h * 0.5f - f * local.y / local.z) / h, local.z);
}

Vector3 Camera::ScreenPosToWorldDir(int32_t x, int32_t y) {
    WindowRect rect;
    if (!RenderDevice::GetPictureRect(rect))
        return Vector3(0.0f, 0.0f, 1.0f);
    const int32_t w = rect.Width(), h = rect.Height();
    if (RenderDevice::GetState().mbForceAspectRatio) {
        x = std::clamp(x, 0, std::max(w, 0));
        y = std::clamp(y, 0, std::max(h, 0));
    }
    const float f = FocalLength(*this, h);
    if (w <= 0 || h <= 0 || f == 0.0f)
        return Vector3(0.0f, 0.0f, 1.0f);
    const Vector3 local(static_cast<float>(w) * 0.5f - static_cast<float>(x),
                        static_cast<float>(h) * 0.5f - static_cast<float>(y), f);
    return (GetNodeTransform().mRot * local).NormalizedOrSelf();
}

Vector3 Camera::WindowPosToWorldDir(int32_t x, int32_t y) {
    WindowRect rect;
    if (RenderDevice::GetPictureRect(rect)) {
        x -= rect.left;
        y -= rect.top;
    }
    return ScreenPosToWorldDir(x, y);
}

Vector3 Camera::ScreenPosToWorldPos(int32_t x, int32_t y, float worldZ, bool clampToRect) {
    WindowRect rect;
    if (!RenderDevice::GetPictureRect(rect))
        return Vector3(0.0f, 0.0f, 0.0f);
    const int32_t w = rect.Width(), h = rect.Height();
    if (clampToRect) {
        x = std::clamp(x - rect.left, 0, std::max(w, 0));
        y = std::clamp(y - rect.top, 0, std::max(h, 0));
    }
    const float f = FocalLength(*this, h);
    if (w <= 0 || h <= 0 || f == 0.0f)
        return Vector3(0.0f, 0.0f, 1.0f);
    const Transform &t = GetNodeTransform();
    const float depth = t.ToLocal(Vector3(0.0f, 0.0f, worldZ)).z;
    const float s = depth / f;
    const Vector3 local((static_cast<float>(w) * 0.5f - static_cast<float>(x)) * s,
                        (static_cast<float>(h) * 0.5f - static_cast<float>(y)) * s, depth);
    return t.Apply(local);
}

float Camera::GetPixelScaleAt(const Vector3 &world) { return GetPixelScaleAtClamped(world, 0.0f, 0.0f); }

float Camera::GetPixelScaleAtClamped(const Vector3 &world, float maxDepth, float minDepth) {
    float depth = GetNodeTransform().ToLocal(world).z;
    const float sign = depth < 0.0f ? -1.0f : 1.0f;
    const float distance = std::fabs(depth);
    if (maxDepth != 0.0f && distance > maxDepth)
        depth = sign * maxDepth;
    if (minDepth != 0.0f && minDepth > distance)
        depth = sign * minDepth;
    float horizontal = 0.0f, vertical = 0.0f;
    GetFieldOfViewAngles(horizontal, vertical);
    return std::tan(horizontal * 0.5f) * depth * 0.2f;
}

Vector2 Camera::WindowToViewportPos(const Vector2 &windowPos) {
    WindowRect rect;
    if (!ViewportRect(rect))
        return GameWindow::Get() != nullptr ? windowPos : Vector2(0.0f, 0.0f);
    return Vector2(windowPos.x - static_cast<float>(rect.left), windowPos.y - static_cast<float>(rect.top));
}

Vector2 Camera::NormalizedToViewportPixels(const Vector2 &normalized) {
    WindowRect rect;
    ViewportRect(rect);
    auto unit = [](float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; };
    return Vector2(unit(normalized.x) * static_cast<float>(rect.Width()),
                   unit(normalized.y) * static_cast<float>(rect.Height()));
}

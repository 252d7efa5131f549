// The selection highlight's rectangle.
#include "Render/Scene/SelectionHighlight.h"

#include "Core/Symbol.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/AfterEffect.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

// Turns an agent's extents box into a pixel rectangle by projecting its eight corners through the
// scene's active camera and taking the bounds of the results. The early exits go from the agent's
// node and module through its properties to the camera, so nothing is projected until all of them
// are there. The bounds are gathered as fractions of the viewport and scaled to pixels at the end.
// The rectangle is not clipped to the viewport, so x and y can be negative.
bool ComputeSelectionRect(Agent *agent, int32_t &x, int32_t &y, int32_t &width, int32_t &height) {
    if (agent == nullptr || !agent->mpNode)
        return false;
    const AfterEffect *module = agent->mpNode->GetObjData<AfterEffect>(Symbol(), false);
    if (module == nullptr || !module->mSelectable)
        return false;
    static const Symbol kExtentsMin("Extents Min"), kExtentsMax("Extents Max");
    PropertySet *props = agent->GetProperties();
    if (props == nullptr)
        return false;
    const Vector3 *pMin = props->GetKeyValuePtr<Vector3>(kExtentsMin, true);
    const Vector3 *pMax = props->GetKeyValuePtr<Vector3>(kExtentsMax, true);
    if (pMin == nullptr || pMax == nullptr || !agent->mpScene)
        return false;
    Camera *camera = agent->mpScene->GetActiveCamera();
    if (camera == nullptr)
        return false;
    const Vector3 lo = *pMin, hi = *pMax;
    const Transform &placement = agent->mpNode->GetGlobalTransform();
    float minX = 9999.0f, minY = 9999.0f, maxX = -9999.0f, maxY = -9999.0f;
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the corner number pick the high x, y and z: corner 5 (binary 101) is
        // hi.x, lo.y, hi.z.
        const Vector3 local((corner & 1) != 0 ? hi.x : lo.x, (corner & 2) != 0 ? hi.y : lo.y,
                            (corner & 4) != 0 ? hi.z : lo.z);
        const Vector3 s = camera->WorldToScreenPos(placement.mTrans + placement.mRot * local);
        // A box reaching to or behind the camera plane has no sound projection.
        if (!(s.z > 0.0f))
            return false;
        if (s.x < minX)
            minX = s.x;
        if (s.y < minY)
            minY = s.y;
        if (s.x > maxX)
            maxX = s.x;
        if (s.y > maxY)
            maxY = s.y;
    }
    WindowRect area;
    if (!RenderDevice::GetViewportRect(area))
        return false;
    const float w = static_cast<float>(area.Width()), h = static_cast<float>(area.Height());
    // Truncation toward zero; a projection far off screen must not overflow the conversion.
    const auto trunc = [](float v) -> int32_t {
        // Written as a negated range test so that NaN is caught too and gives -1000000000. With
        // both ends held to one thousand million, the widest difference, 2000000000, still fits in
        // int32_t.
        if (!(v > -1.0e9f && v < 1.0e9f))
            return v > 0.0f ? 1000000000 : -1000000000;
        return static_cast<int32_t>(v);
    };
    // On a 1280 pixel wide viewport, minX 0.25 and maxX 0.5 give x0 320 and x1 640, so the width
    // is 320.
    const int32_t x0 = trunc(w * minX), x1 = trunc(w * maxX), y0 = trunc(h * minY), y1 = trunc(h * maxY);
    if (!(x1 - x0 > 0 && y1 - y0 > 0))
        return false;
    x = x0;
    y = y0;
    width = x1 - x0;
    height = y1 - y0;
    return true;
}

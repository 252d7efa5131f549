// ShaderParams: the material queries through which the effect parameter blocks and the mesh
// render object read what a draw needs (textures, colours, toon and shadow settings, the
// device's matrices). The base answers neutral values; a mesh's triangle set answers from its
// stored material, and the mesh render object overrides a few answers with its own.
// The slot order of the virtual queries is the interface's contract: the triangle set overrides
// most of them, four (GetLightingOption, GetVectorParameterA/B, GetColorParameter) keep the base
// answers.
#pragma once

#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Matrix4.h"
#include "Core/Math/Vector2.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class K7Texture;

class ShaderParams {
public:
    ShaderParams() = default;
    ShaderParams(const ShaderParams &) = default;
    ShaderParams &operator=(const ShaderParams &) = default;
    virtual ~ShaderParams() = default;

    virtual float GetBumpHeight() const { return 0.0f; }
    virtual K7Texture *GetBumpMap() const { return nullptr; }
    virtual K7Texture *GetLightMap() const { return nullptr; }
    virtual K7Texture *GetOutlineDiscontinuityMap() const { return nullptr; }
    virtual float GetEccentricity() const { return 0.0f; }
    virtual Color GetSpecularColor() const { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
    virtual Color GetAmbientColor() const { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
    virtual bool IsSelfIlluminated() const { return false; }
    virtual bool HasLightMap() const { return GetLightMap() != nullptr; }
    virtual bool GetLightingOption() const { return false; }
    virtual int32_t GetAlphaMode() const { return 0; }
    virtual K7Texture *GetEnvMap() const { return nullptr; }
    virtual K7Texture *GetSpecularColorMap() const { return nullptr; }
    virtual K7Texture *GetAmbientMap() const { return nullptr; }
    virtual K7Texture *GetDiffuseMap() const { return nullptr; }
    virtual float GetReflectivity() const { return 0.0f; }
    virtual Vector3 GetVectorParameterA() const { return Vector3(1.0f, 1.0f, 1.0f); }
    virtual Vector3 GetVectorParameterB() const { return Vector3(0.0f, 0.0f, 0.0f); }
    virtual Color GetColorParameter() const { return Color(1.0f, 1.0f, 1.0f, 1.0f); }
    virtual const Matrix4 *GetProjectionMatrix() const { return nullptr; }
    virtual const Matrix4 *GetViewMatrix() const { return nullptr; }
    virtual const Matrix4 *GetWorldMatrix() const { return nullptr; }
    virtual bool HasToonSphericalNormals() const { return false; }
    virtual String GetToonSphericalNormalBoneName() const { return String(); }
    virtual Vector3 GetToonSphericalNormalCenter() const { return Vector3(0.0f, 0.0f, 0.0f); }
    virtual Vector3 GetBoundingSphereCenter() const { return Vector3(0.0f, 0.0f, 0.0f); }
    virtual float GetBoundingSphereRadius() const { return 0.0f; }
    virtual const Symbol &GetLightingGroup() const;
    // -1 from a triangle set means: use the render object's value.
    virtual float GetReceiveShadowIntensity() const { return 1.0f; }
    virtual bool ReceivesShadows() const { return true; }
    virtual K7Texture *GetToonLightQuantizedMap() const { return nullptr; }
    virtual Color GetToonOutlineColor() const { return Color(1.0f, 1.0f, 1.0f, 1.0f); }
    virtual Color GetToonMaterialColor() const { return Color(1.0f, 1.0f, 1.0f, 1.0f); }
    virtual float GetToonOutlineWidth() const { return 1.0f; }
    virtual Vector2 GetToonOffset() const { return Vector2(0.0f, 0.0f); }
    virtual float GetToonMaxZConstOutlineSize() const { return 0.0f; }
    virtual float GetToonMinZConstOutlineSize() const { return 0.0f; }
    virtual bool IsToonRendering() const { return false; }
    virtual float GetSubsurfaceScatteringRadius() const { return 0.0f; }
    virtual K7Texture *GetSubsurfaceScatteringMap() const { return nullptr; }
    virtual bool NeedsSoftwareSkinning() const { return false; }
    virtual bool NeedsComputeOutline() const { return false; }
    virtual bool NeedsRenderOutline() const { return false; }
    virtual float GetGlowIntensity() const { return 0.0f; }
    virtual bool IsBumpNormalMap() const { return false; }
    virtual float GetSpecularOnAlpha() const { return 0.0f; }
};

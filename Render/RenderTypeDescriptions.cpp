// The render device's registration.
#include "Render/RenderTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/Map.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/Handle.h"

void InitializeRenderMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // The render device's entries of the engine's type list, then its other described types.
        MetaRegisterTypes<DCArray<Handle<K7Texture>>, K7RenderStateBlock, K7SamplerStateBlock>();
        MetaRegisterTypes<CameraFacingTypes, LightType, TextAlignmentType, ZTestFunction>();
        // The render objects (built on first use in the original order; registered here so that
        // every stored type is known from the start).
        MetaRegisterTypes<RenderObjectInterface, RenderObject_Mesh, RenderObject_Mesh::TextureInstance,
                          DCArray<RenderObject_Mesh::TextureInstance>>();
        MetaRegisterTypes<K7Texture *, Map<float, K7Texture *>, Map<int32_t, K7Texture>, IDirect3DSurface9 *,
                          Deque<IDirect3DSurface9 *>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<K7Texture, Handle<K7Texture>>();
        // The effect binaries with their handle; the Direct3D 9 data entry comes last (an entry's
        // class is found by its name only among registered types).
        MetaRegisterTypes<K7EffectBinary, Handle<K7EffectBinary>, K7EffectBinaryDataHlsl_D3D>();
        break;
    }
}

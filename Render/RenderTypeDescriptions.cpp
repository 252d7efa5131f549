// The render device's registration.
#include "Render/RenderTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/Map.h"
#include "Platform/D3D9/D3D9Resources.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/Octree_Triangles.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/RenderEnumTypes.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/RenderObject_Text.h"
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
                          DCArray<RenderObject_Mesh::TextureInstance>, RenderObject_Text>();
        // The module that marks an agent for the selection highlight.
        MetaRegisterTypes<AfterEffect>();
        MetaRegisterTypes<K7Texture *, Map<float, K7Texture *>, Map<int32_t, K7Texture>, IDirect3DSurface9 *,
                          Deque<IDirect3DSurface9 *>>();
        // The buffers a mesh stores its vertex streams and indices in.
        MetaRegisterTypes<K7VertexBuffer, K7IndexBuffer>();
        // What a mesh file holds besides its buffers: triangle sets with their octrees, and the
        // skinning and vertex-animation records with their containers.
        MetaRegisterTypes<D3DMesh::TriangleSet, DCArray<D3DMesh::TriangleSet>, Octree_Triangles,
                          Octree_Triangles::OTNode, Octree_Triangles::SWIndexBuffer>();
        MetaRegisterTypes<D3DMesh::PaletteEntry, DCArray<D3DMesh::PaletteEntry>,
                          DCArray<DCArray<D3DMesh::PaletteEntry>>, D3DMesh::BoneEntry, DCArray<D3DMesh::BoneEntry>,
                          D3DMesh::SkinningEntry, DCArray<D3DMesh::SkinningEntry>, D3DMesh::VertexAnimation,
                          DCArray<D3DMesh::VertexAnimation>, D3DMesh::AnimatedVertexEntry,
                          DCArray<D3DMesh::AnimatedVertexEntry>, D3DMesh::AnimatedVertexSubGroupEntry,
                          Map<Symbol, D3DMesh::AnimatedVertexSubGroupEntry>, D3DMesh::AnimatedVertexGroupEntry,
                          Map<Symbol, D3DMesh::AnimatedVertexGroupEntry>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<BlendMode, D3DMesh, Handle<D3DMesh>>();
        MetaRegisterTypes<K7Texture, Handle<K7Texture>>();
        // The effect binaries with their handle; the Direct3D 9 data entry comes last (an entry's
        // class is found by its name only among registered types).
        MetaRegisterTypes<K7EffectBinary, Handle<K7EffectBinary>, K7EffectBinaryDataHlsl_D3D>();
        break;
    }
}

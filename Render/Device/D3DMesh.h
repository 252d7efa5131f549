// D3DMesh: the mesh resource type. What exists so far is the named type that other records refer
// to (animated values and computed values of mesh handles); the mesh data, its stored form, its
// extension and its device buffers come with the mesh itself.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class D3DMesh {
public:
    static constexpr const char kMetaTypeName[] = "class D3DMesh";
};

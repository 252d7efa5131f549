// WalkBoxes: the walk-box resource type ("wbox" files), the walkable area of a scene that paths
// are searched on. What exists so far is the named type that scenes and their keys refer to (the
// scene key "Walk Boxes" holds a Handle<WalkBoxes>); the triangles, the file form and the path
// search come with the walk boxes themselves.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class WalkBoxes {
public:
    static constexpr const char kMetaTypeName[] = "class WalkBoxes";
};

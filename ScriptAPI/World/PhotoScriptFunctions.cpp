// The script functions of the photo and texture family. The photo functions are entry points of
// a photo store this engine does not keep: each answers a fixed value (false, nothing or nil).
// The texture functions read and set a texture's mip-mapping and filtering flags, read a pixel
// of the pixel copy a texture keeps for scripts, and count where two textures' copies are both
// not transparent. A texture argument is a resource name (extension "d3dtx") or a texture
// handle's table; a texture that cannot be loaded gives the default and changes nothing.
#include <iterator>

#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

K7Texture *PhotoTextureArg(lua_State *L, int index) {
    Handle<K7Texture> handle = ScriptManager::GetResourceHandleArg<K7Texture>(L, index);
    return handle.GetObject();
}

Vector2 PhotoVector2Arg(lua_State *L, int index) {
    Vector2 value(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, index, value);
    return value;
}

int PhotoAnswerFalse(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int PhotoAnswerNothing(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    return 0;
}

int PhotoAnswerNil(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    lua_pushnil(L);
    return 1;
}

int TextureGetMipMapping(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *texture = PhotoTextureArg(L, 1);
    lua_settop(L, 0);
    if (texture == nullptr)
        lua_pushnil(L);
    else
        lua_pushboolean(L, texture->mbIsMipMapped);
    return 1;
}

int TextureSetMipMapping(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *texture = PhotoTextureArg(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (texture != nullptr)
        texture->mbIsMipMapped = on;
    return 0;
}

int TextureSetFiltering(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *texture = PhotoTextureArg(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (texture != nullptr)
        texture->mSamplerState.SetField(K7SamplerStateBlock::eFiltered, on ? 1u : 0u);
    return 0;
}

// TextureGetPixel(texture, u, v): the copy's pixel as a colour of bytes / 255; (0, 0, 0, 0)
// outside the copy or without one, (0, 0, 0, 1) when the texture cannot be had.
int TextureGetPixel(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *texture = PhotoTextureArg(L, 1);
    const float u = float(lua_tonumber(L, 2));
    const float v = float(lua_tonumber(L, 3));
    lua_settop(L, 0);
    Color colour(0.0f, 0.0f, 0.0f, 1.0f);
    if (texture != nullptr) {
        const uint32_t pixel = texture->GetPixel(u, v);
        colour = Color(float((pixel >> 16) & 0xFF) / 255.0f, float((pixel >> 8) & 0xFF) / 255.0f,
                       float(pixel & 0xFF) / 255.0f, float(pixel >> 24) / 255.0f);
    }
    ScriptManager::PushColor(L, colour);
    return 1;
}

// TextureTestCollision(a, posA, sizeA, b, posB, sizeB): the sample points of the two
// rectangles' overlap where both copies are not transparent; 0 without either texture.
int TextureTestCollision(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *first = PhotoTextureArg(L, 1);
    const Vector2 firstPos = PhotoVector2Arg(L, 2);
    const Vector2 firstSize = PhotoVector2Arg(L, 3);
    K7Texture *second = PhotoTextureArg(L, 4);
    const Vector2 secondPos = PhotoVector2Arg(L, 5);
    const Vector2 secondSize = PhotoVector2Arg(L, 6);
    lua_settop(L, 0);
    int32_t count = 0;
    if (first != nullptr && second != nullptr)
        count = first->CountAlphaOverlapInRects(firstPos, firstSize, *second, secondPos, secondSize);
    lua_pushnumber(L, count);
    return 1;
}

// TextureTestCollision2(a, b, offset, scale): b's pixels laid over a at the offset, `scale` of
// a's pixels apart; those where both copies are not transparent.
int TextureTestCollision2(lua_State *L) {
    lua_checkstack(L, 2);
    K7Texture *first = PhotoTextureArg(L, 1);
    K7Texture *second = PhotoTextureArg(L, 2);
    const Vector2 offset = PhotoVector2Arg(L, 3);
    const float scale = float(lua_tonumber(L, 4));
    lua_settop(L, 0);
    int32_t count = 0;
    if (first != nullptr && second != nullptr)
        count = first->CountAlphaOverlap(*second, offset, scale);
    lua_pushnumber(L, count);
    return 1;
}

const ScriptFunctionRecord kPhotoFunctions[] = {
    {"Photo_IsSlotUsed", &PhotoAnswerFalse},
    {"Photo_CapturePhoto", &PhotoAnswerNothing},
    {"Photo_IsPhotoReady", &PhotoAnswerFalse},
    {"Photo_SavePhotos", &PhotoAnswerNothing},
    {"Photo_LoadPhotos", &PhotoAnswerNothing},
    {"Photo_GetPhotoTexture", &PhotoAnswerNil},
    {"TextureGetMipMapping", &TextureGetMipMapping},
    {"TextureSetMipMapping", &TextureSetMipMapping},
    {"TextureSetFiltering", &TextureSetFiltering},
    {"TextureGetPixel", &TextureGetPixel},
    {"TextureTestCollision", &TextureTestCollision},
    {"TextureTestCollision2", &TextureTestCollision2},
};

} // namespace

const ScriptFunctionList &GetPhotoScriptFunctions() {
    static const ScriptFunctionList sList = {kPhotoFunctions, static_cast<int32_t>(std::size(kPhotoFunctions))};
    return sList;
}

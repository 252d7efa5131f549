// Fuzz target for the "d3dtx" reader: arbitrary bytes become texture files in a memory-backed
// folder and are loaded by name through the object cache on a render device over the graphics
// layer's recorder (every managed texture in memory, no GL), as the game loads them. The first
// byte chooses between the bytes as a whole file (bit 0 set) and the bytes as a body behind a
// well-formed header in one of the magic forms (the second byte chooses the form); bits 1 and 2
// take the track information and the debug strings away.
// Whatever the input, loading must end without a crash, a leak or an out-of-bounds access; a
// texture handed out must be loaded and whole (its grid exactly its width x height, every block
// present for its size, its device texture of the size it states), must answer the grid
// queries, and must write itself again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzWorld::Check;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    World() {
        InitializeAllMetaClassDescriptions();
        FuzzWorld::StartRecorderDevice();
        classes = ClassesOf({GetMetaClassDescription<K7Texture>(), GetMetaClassDescription<K7SamplerStateBlock>(),
                             GetMetaClassDescription<String>(), GetMetaClassDescription<ToolProps>(),
                             GetMetaClassDescription<Flags>()});
    }
};

void CheckWhole(const K7Texture &texture, int depth) {
    Check(depth <= K7Texture::kMaxNesting + 1);
    Check(texture.mGridWidth >= 0 && texture.mGridHeight >= 0);
    Check(static_cast<int64_t>(texture.mGrid.mSize) == static_cast<int64_t>(texture.mGridWidth) * texture.mGridHeight);
    Check((texture.GetTextureData() != nullptr) == (texture.mTplTexutreDataSize > 0 &&
                                                    (texture.mTextureDataFormats.mFlags & K7Texture::eDataTpl) != 0));
    Check(texture.mBuffers[0].mDataSize >= 0 && texture.mBuffers[1].mDataSize >= 0);
    int32_t width = 0, height = 0;
    if (texture.GetLevelSize(0, width, height))
        Check(static_cast<uint32_t>(width) == texture.mWidth && static_cast<uint32_t>(height) == texture.mHeight);
    for (const K7Texture *child : {texture.GetBumpmapChild(), texture.GetBumpmapLookupChild()})
        if (child != nullptr)
            CheckWhole(*child, depth + 1);
    for (const auto &map : texture.GetDetailMaps())
        if (map.second != nullptr)
            CheckWhole(*map.second, depth + 1);
}

void Exercise(K7Texture &texture, MemoryDirectory &dir) {
    for (float u : {0.0f, 0.5f, 0.999f, 1.0f, -0.5f})
        texture.GetPixel(u, 1.0f - u);
    // The grid against itself, small enough to stay quick.
    if (static_cast<int64_t>(texture.mGridWidth) * texture.mGridHeight <= 4096) {
        texture.CountAlphaOverlap(texture, Vector2(1.0f, -1.0f), 1.0f);
        texture.CountAlphaOverlapInRects(Vector2(0, 0), Vector2(4, 4), texture, Vector2(1, 1), Vector2(4, 4));
    }
    MetaStream out;
    Check(out.Open("M:\\again.d3dtx", MetaStream::eMetaStream_Write));
    Check(PerformMetaSerialize(&texture, &out) == eMetaOpSucceed);
    Check(out.Close());
    dir.DeleteFile("again.d3dtx");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    MemoryDirectory &dir = sWorld->Dir();
    if (!FuzzWorld::PutWholeOrBody(data, size, sWorld->classes, dir, "fuzz.d3dtx"))
        return 0;

    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<K7Texture> handle = cache.RetrieveObject("fuzz.d3dtx", nullptr);
        K7Texture *texture = handle.GetObject();
        if (texture != nullptr) {
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            Check(record->IsLoaded() && !record->IsFailed());
            CheckWhole(*texture, 0);
            dir.mbTrackInfo = true;
            dir.mbDebugStrings = true;
            Exercise(*texture, dir);
        } else {
            Check(handle.IsFailed());
        }
    }
    FuzzWorld::ReleaseAll(cache);
    return 0;
}

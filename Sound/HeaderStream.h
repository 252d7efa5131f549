// The reading and writing of a described header that raw bytes follow in the same file (voice
// packets after a "vox" header, Ogg Vorbis data after an "aud" header).
//
// The raw bytes are never part of the stream. A plain header ends where its reader stops. A
// scrambled header's last block is stored plain when it is incomplete, and a reader that took the
// raw bytes after it for the rest of that block would unscramble it into garbage; so a scrambled
// header is read with the stream ended inside each block in turn (the block then read as the
// plain tail it is when the header ends there, or whole when the header ends on its boundary),
// and the first reading that succeeds and ends in that block is the header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"

class MetaStream;

namespace header_stream {

// `read` reads the header from the open stream into a fresh object and answers whether it is
// sound. Answers the header's end (the position of the raw bytes) and the file's size, or -1
// when no reading succeeds (the stream has then said why on the console, naming the file).
int32_t Read(const String &name, const std::function<bool(MetaStream &)> &read, int32_t &fileSize);

// Writes the file `name`: the header that `write` puts into the stream (plain unless
// `scrambled`), then the raw bytes. Answers the raw bytes' position, or -1 when the file could
// not be written whole.
int32_t Write(const String &name, const std::function<bool(MetaStream &)> &write, const void *raw,
              uint32_t rawBytes, bool scrambled);

// Reads the bytes of `name` from `offset` to its end; false when they cannot be read whole.
bool ReadTail(const String &name, int32_t offset, std::string &bytes);

// The object's members through the stream with the serialiser its description gives; false when
// it fails.
bool SerializeObject(void *object, MetaClassDescription *desc, MetaStream &stream);

// Reads the header of `name` into a new T (a fresh one for every reading tried) with T's own
// serialiser. Null when no reading succeeds; otherwise `end` is the header's end (the position of
// the raw bytes) and `fileSize` the file's size.
template <class T> std::unique_ptr<T> ReadObject(const String &name, int32_t &end, int32_t &fileSize) {
    std::unique_ptr<T> object;
    end = Read(
        name,
        [&](MetaStream &stream) {
            object = std::make_unique<T>();
            return SerializeObject(object.get(), GetMetaClassDescription<T>(), stream);
        },
        fileSize);
    if (end < 0)
        object.reset();
    return object;
}

// Writes the file `name`: the object's header (its serialiser through the stream), then the raw
// bytes. As Write.
int32_t WriteObject(const String &name, void *object, MetaClassDescription *desc, const void *raw, uint32_t rawBytes,
                    bool scrambled);

// Rewrites the file `name` in place: the object's header anew, then every byte that followed the
// old header (from `dataOffset`), unchanged. The file is made writable for it and its former
// access state restored after. Answers the raw bytes' new position (-1 when the old bytes cannot
// be read or the file cannot be written) and their count in `rawBytes`.
int32_t Rewrite(const String &name, int32_t dataOffset, void *object, MetaClassDescription *desc, bool scrambled,
                int32_t &rawBytes);

// Writes the file `target`: the object's header through a stream that `prepare` sets up first
// (the form it is written in, e.g. stripped), then every byte that followed the header of the
// file `source`, unchanged (the source's header is read into a fresh object of `desc` to find
// where it ends). Answers the raw bytes' position in `target`, or -1 when the source's header
// does not read, its bytes cannot be read or `target` cannot be written.
int32_t CopyWithHeader(const String &source, const String &target, void *object, MetaClassDescription *desc,
                       const std::function<void(MetaStream &)> &prepare);

// Operation 29 of a type with such a header: the object's Resave(false).
template <class T> int MetaOperation_Resave(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    return static_cast<T *>(pObj)->Resave(false) ? eMetaOpSucceed : eMetaOpFail;
}

// Operation 25 of a type with such a header: the object's own T::Load of the request's file (the
// object cache's default load refuses a file with bytes after its object).
template <class T> int MetaOperation_Load(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    request->mpObject = T::Load(request->mFileName);
    request->mbResult = request->mpObject != nullptr;
    return request->mbResult ? eMetaOpSucceed : eMetaOpFail;
}

} // namespace header_stream

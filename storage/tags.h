#pragma once
// File tags (records 0x8000 to 0xCFFF of an object), the attribute word of an
// entry, and symbolic links (an entry with attribute 0x20 whose data, kind 5,
// is its destination path). The path operations resolve the path in a
// transaction of their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/file_handle.h"
#include "storage/storage_object.h"

namespace mv {

[[nodiscard]] int32_t SetFileTag(StorageContext& context, std::u16string_view path, uint16_t tag, const void* data,
                                 uint32_t length);
// One tag to write: its id and bytes.
struct StorageTagRef {
  uint16_t tag = 0;
  const void* data = nullptr;
  uint32_t length = 0;
};
// Sets Count tags of the object at path with one lookup, in one transaction
// of the object's; a tag refused (id, length) fails the call before any is
// written.
[[nodiscard]] int32_t SetFileTags(StorageContext& context, std::u16string_view path, const StorageTagRef* tags,
                                  size_t count);
// The same on an open file, without a lookup: its last block is written
// first (the tags follow the data in its header as they do after a close),
// and the tags go with the file's own transaction, committed by its close.
// -29 for a handle closed by force, -31 for one not open for writing.
[[nodiscard]] int32_t SetOpenFileTags(FileHandle& file, const StorageTagRef* tags, size_t count);
[[nodiscard]] int32_t GetFileTagSize(StorageContext& context, std::u16string_view path, uint16_t tag, bool* exists,
                                     uint32_t* length);
// length in: the buffer's size; out: the tag's length (also with -22).
[[nodiscard]] int32_t GetFileTag(StorageContext& context, std::u16string_view path, uint16_t tag, void* buffer,
                                 uint32_t& length);
[[nodiscard]] int32_t DeleteFileTag(StorageContext& context, std::u16string_view path, uint16_t tag);

[[nodiscard]] int32_t GetFileAttributes(StorageContext& context, std::u16string_view path, uint32_t& attributes);
// The bits of 0xE03F belong to the engine and must stay as they are (-24).
[[nodiscard]] int32_t SetFileAttributes(StorageContext& context, std::u16string_view path, uint32_t attributes);

[[nodiscard]] int32_t CreateSymbolicLink(StorageContext& context, std::u16string_view linkPath,
                                         std::u16string_view destination);
// size in: the buffer's bytes; out: the bytes the destination needs with its
// terminator (also with -22).
[[nodiscard]] int32_t GetSymbolicLinkDestination(StorageContext& context, std::u16string_view path, char16_t* buffer,
                                                 uint32_t& size);

[[nodiscard]] int32_t WriteLinkDestination(StorageObject& link, std::u16string_view destination);
// -21 for an object that is not a link; the destination is cached.
[[nodiscard]] int32_t ReadLinkDestination(StorageObject& object, std::u16string& destination);
[[nodiscard]] int32_t ReadLinkDestination(StorageObject& object, char16_t* buffer, uint32_t& size);

}  // namespace mv

/*
 * Maps the storage's negative result codes to fixed English texts by position in a table.
 */
#include "storage/result_codes.h"

namespace mv {

namespace {
// Order is the contract: the entry at index i belongs to code -(i + 1), so "File not found" at
// index 7 is -8. A new text goes at the end, or later codes shift.
const char* const kTexts[] = {
    "Invalid storage file",
    "Invalid page size",
    "Storage file corrupted",
    "Too many transactions commiting",
    "File or directory already exists",
    "Active transactions already exists",
    "Tag already exists in the file",
    "File not found",
    "Path not found",
    "Sharing violation",
    "Seek beyond EOF",
    "No more files",
    "Invalid file name",
    "Can not perform this opeartion on active storage",
    "Can not perform this opeartion on not active storage",
    "Invalid password",
    "Can not perform this opeartion on read only storage",
    "Can't set custom encryption because no encryption handlers have been set",
    "Out of memory",
    "Symbolic link destination file not found",
    "File is not Symbolic link",
    "Buffer is too small to contain the requested value",
    "Compressed file is corrupted",
    "Invalid parameter in function call",
    "Storage is full and can't be resized",
    "Operation interrupted by user",
    "Tag not found",
    "Directory is not empty",
    "File is unexpectedly closed and handle no longer valid",
    "Invalid file/stream handle",
    "Access to file is denied",
    "Can't set custom compression because no compression handlers have been set",
    "Fuction is not implemented in this version of Vault",
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 33);
}  // namespace

// Gives null for zero, positive values and codes below the lowest, so callers must check. The
// range test comes before the negation, keeping the index between 0 and 32 as long as
// kLowestStorageResult is not below -33.
const char* StorageResultText(int32_t code) {
  if (code >= 0 || code < kLowestStorageResult) return nullptr;
  return kTexts[-code - 1];
}

}  // namespace mv

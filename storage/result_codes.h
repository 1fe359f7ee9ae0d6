#pragma once
// Result codes of the storage engine: 0 success, -1..-33 engine failures,
// positive values are the host system's error codes passed up unchanged.

#include <cstdint>

namespace mv {

enum StorageResult : int32_t {
  vrOk = 0,
  vrInvalidStorageFile = -1,
  vrInvalidPageSize = -2,
  vrStorageCorrupted = -3,
  vrTooManyTransactions = -4,
  vrAlreadyExists = -5,
  vrActiveTransactions = -6,
  vrTagExists = -7,
  vrFileNotFound = -8,
  vrPathNotFound = -9,
  vrSharingViolation = -10,
  vrSeekBeyondEof = -11,
  vrNoMoreFiles = -12,
  vrInvalidFileName = -13,
  vrStorageActive = -14,
  vrStorageNotActive = -15,
  vrInvalidPassword = -16,
  vrReadOnlyStorage = -17,
  vrNoEncryptionHandlers = -18,
  vrOutOfMemory = -19,
  vrLinkNotFound = -20,
  vrNotSymbolicLink = -21,
  vrBufferTooSmall = -22,
  vrCompressedCorrupted = -23,
  vrInvalidParameter = -24,
  vrStorageFull = -25,
  vrInterrupted = -26,
  vrTagNotFound = -27,
  vrDirectoryNotEmpty = -28,
  vrFileClosed = -29,
  vrInvalidHandle = -30,
  vrAccessDenied = -31,
  vrNoCompressionHandlers = -32,
  vrNotImplemented = -33,
};

constexpr int32_t kLowestStorageResult = -33;

// The message of an engine code (-1..-33); nullptr for any other value.
const char* StorageResultText(int32_t code);

// Keeps the first failure of a run of steps that all run.
inline void keepFirstFailure(int32_t& result, int32_t step) {
  if (result == 0) result = step;
}

}  // namespace mv

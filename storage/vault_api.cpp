// Stubs until the bodies land.
#include "storage/vault_api.h"

namespace mv {

int32_t VaultCreateStorage(const char16_t*, bool, uint32_t, const char16_t*, VaultStorageHandle&, char16_t, bool, bool, const VaultFileCallbacks*) { return -1; }
int32_t VaultOpenStorage(const char16_t*, VaultStorageHandle&, char16_t, bool, bool, bool, const VaultFileCallbacks*) { return -1; }
int32_t VaultCloseStorage(VaultStorageHandle) { return -1; }
int32_t VaultCheckStorageFile(const char16_t*, bool*, uint32_t*, uint32_t*, char16_t*, uint32_t, const VaultFileCallbacks*) { return -1; }
int32_t VaultCheckAndRepair(const char16_t*, uint32_t, uint8_t, const char16_t*, uint32_t, void*, const StorageProgressHandler&, const VaultFileCallbacks*, const VaultCryptCallbacks*, const VaultCompressCallbacks*) { return -1; }
int32_t VaultFormatStorage(const char16_t*, uint64_t, uint32_t, const char16_t*, uint32_t, void*, const StorageProgressHandler&, const VaultFileCallbacks*) { return -1; }
int32_t VaultReopenHostFile(VaultStorageHandle, const char16_t*, const VaultFileCallbacks*) { return -1; }
int32_t VaultSetCryptCallbacks(VaultStorageHandle, const VaultCryptCallbacks&) { return -1; }
int32_t VaultSetCompressCallbacks(VaultStorageHandle, const VaultCompressCallbacks&) { return -1; }
int32_t VaultSetStorageSize(VaultStorageHandle, uint64_t, void*, const StorageProgressHandler&) { return -1; }
int32_t VaultGetSizes(VaultStorageHandle, bool&, uint64_t&, uint64_t&) { return -1; }
int32_t VaultCompact(VaultStorageHandle, bool&) { return -1; }
int32_t VaultSetLogo(VaultStorageHandle, const char16_t*) { return -1; }
int32_t VaultGetCorrupted(VaultStorageHandle, bool&) { return -1; }
int32_t VaultGetReadOnly(VaultStorageHandle, bool&) { return -1; }
int32_t VaultGetPageSizeAndLogo(VaultStorageHandle, uint32_t&, const char16_t*&) { return -1; }
int32_t VaultGetFixedSize(VaultStorageHandle, bool&) { return -1; }
int32_t VaultGetMaxPageCount(VaultStorageHandle, uint32_t&) { return -1; }
int32_t VaultSetMaxPageCount(VaultStorageHandle, uint32_t) { return -1; }
int32_t VaultSetCaseSensitive(VaultStorageHandle, bool) { return -1; }
int32_t VaultSetAutoCompact(VaultStorageHandle, uint32_t) { return -1; }
int32_t VaultSetBuffering(VaultStorageHandle, uint32_t) { return -1; }
int32_t VaultGetStorageAccessTime(VaultStorageHandle, double&) { return -1; }
int32_t VaultGetStorageChangeTime(VaultStorageHandle, double&) { return -1; }
int32_t VaultGetEncryption(VaultStorageHandle, uint32_t&) { return -1; }
int32_t VaultCheckPassword(VaultStorageHandle, const char16_t*, uint32_t, bool&, uint32_t&) { return -1; }
int32_t VaultSetPassword(VaultStorageHandle, const char16_t*, uint32_t) { return -1; }
int32_t VaultSetEncryption(VaultStorageHandle, uint32_t, const char16_t*, uint32_t, const char16_t*, uint32_t) { return -1; }
int32_t VaultFileExists(VaultStorageHandle, const char16_t*, bool&) { return -1; }
int32_t VaultCreateDirectory(VaultStorageHandle, const char16_t*) { return -1; }
int32_t VaultForceDirectories(VaultStorageHandle, const char16_t*) { return -1; }
int32_t VaultRemoveDirectory(VaultStorageHandle, const char16_t*) { return -1; }
int32_t VaultIsDirectoryEmpty(VaultStorageHandle, const char16_t*, bool&) { return -1; }
int32_t VaultDeleteFile(VaultStorageHandle, const char16_t*) { return -1; }
int32_t VaultMoveFile(VaultStorageHandle, const char16_t*, const char16_t*) { return -1; }
int32_t VaultMoveFileReplace(VaultStorageHandle, const char16_t*, const char16_t*) { return -1; }
int32_t VaultGetFileCreationTime(VaultStorageHandle, const char16_t*, double&) { return -1; }
int32_t VaultGetFileLastAccessTime(VaultStorageHandle, const char16_t*, double&) { return -1; }
int32_t VaultGetFileModificationTime(VaultStorageHandle, const char16_t*, double&) { return -1; }
int32_t VaultSetFileCreationTime(VaultStorageHandle, const char16_t*, double) { return -1; }
int32_t VaultSetFileLastAccessTime(VaultStorageHandle, const char16_t*, double) { return -1; }
int32_t VaultSetFileModificationTime(VaultStorageHandle, const char16_t*, double) { return -1; }
int32_t VaultSetFileTag(VaultStorageHandle, const char16_t*, uint16_t, const void*, uint32_t) { return -1; }
int32_t VaultGetFileTagSize(VaultStorageHandle, const char16_t*, uint16_t, bool&, uint32_t&) { return -1; }
int32_t VaultGetFileTag(VaultStorageHandle, const char16_t*, uint16_t, void*, uint32_t&) { return -1; }
int32_t VaultDeleteFileTag(VaultStorageHandle, const char16_t*, uint16_t) { return -1; }
int32_t VaultGetFileAttributes(VaultStorageHandle, const char16_t*, uint32_t&) { return -1; }
int32_t VaultSetFileAttributes(VaultStorageHandle, const char16_t*, uint32_t) { return -1; }
int32_t VaultGetFileEncryption(VaultStorageHandle, const char16_t*, uint32_t&) { return -1; }
int32_t VaultSetFileEncryption(VaultStorageHandle, const char16_t*, uint32_t, const char16_t*, uint32_t, const char16_t*, uint32_t) { return -1; }
int32_t VaultCheckFilePassword(VaultStorageHandle, const char16_t*, const char16_t*, uint32_t, uint8_t, uint8_t, bool&) { return -1; }
int32_t VaultSetFilePassword(VaultStorageHandle, const char16_t*, const char16_t*, uint32_t) { return -1; }
int32_t VaultGetFileCompression(VaultStorageHandle, const char16_t*, uint32_t&, uint32_t&, uint32_t&) { return -1; }
int32_t VaultSetFileCompression(VaultStorageHandle, const char16_t*, uint32_t, uint32_t, uint16_t, const char16_t*, uint32_t) { return -1; }
int32_t VaultCreateSymbolicLink(VaultStorageHandle, const char16_t*, const char16_t*) { return -1; }
int32_t VaultGetSymbolicLinkDestination(VaultStorageHandle, const char16_t*, char16_t*, uint32_t&) { return -1; }
int32_t VaultGetResolvedPath(VaultStorageHandle, const char16_t*, char16_t*, uint32_t&) { return -1; }
int32_t VaultFindFirst(VaultStorageHandle, TVaultSearchRec&, const char16_t*, uint32_t, uint32_t) { return -1; }
int32_t VaultFindNext(TVaultSearchRec&) { return -1; }
int32_t VaultFindClose(TVaultSearchRec&) { return -1; }
int32_t VaultOpenRootFile(VaultStorageHandle, VaultFileHandle&) { return -1; }
int32_t VaultOpenFile(VaultStorageHandle, const char16_t*, bool, bool, bool, bool, uint32_t, const char16_t*, uint32_t, VaultFileHandle&, bool, bool) { return -1; }
int32_t VaultOpenFileEx(VaultStorageHandle, const char16_t*, bool, bool, bool, bool, uint32_t, const char16_t*, uint32_t, VaultFileHandle&, bool, bool, uint32_t, uint32_t, uint16_t) { return -1; }
int32_t VaultOpenExistingFile(VaultStorageHandle, const char16_t*, bool, bool, bool, bool, bool, const char16_t*, uint32_t, VaultFileHandle&) { return -1; }
int32_t VaultCloseFile(VaultFileHandle) { return -1; }
int32_t VaultFlushFile(VaultFileHandle, uint32_t) { return -1; }
int32_t VaultGetFileSize(VaultFileHandle, uint64_t&) { return -1; }
int32_t VaultSetFileSize(VaultFileHandle, uint32_t) { return -1; }
int32_t VaultSetFileSize64(VaultFileHandle, uint64_t) { return -1; }
int32_t VaultSeekFile(VaultFileHandle, int32_t, uint32_t, uint32_t&) { return -1; }
int32_t VaultSeekFile64(VaultFileHandle, int64_t, uint32_t, uint64_t&) { return -1; }
int32_t VaultGetFilePosition(VaultFileHandle, uint64_t&) { return -1; }
int32_t VaultReadFile(VaultFileHandle, void*, uint32_t, uint32_t&) { return -1; }
int32_t VaultWriteFile(VaultFileHandle, const void*, uint32_t, uint32_t&) { return -1; }
int32_t VaultReadFileAt(VaultFileHandle, uint64_t, void*, uint32_t, uint32_t&) { return -1; }
int32_t VaultWriteFileAt(VaultFileHandle, uint64_t, const void*, uint32_t, uint32_t&) { return -1; }

}  // namespace mv

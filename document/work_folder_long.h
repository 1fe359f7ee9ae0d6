#pragma once
// Records whose path below the work folder is too long for the file system
// (a page's URL of tens of thousands of characters): such a record lies in
// the folder's own ".long/" entry, in a folder named by the MD5 of its key
// that holds the record ("record") and its key ("name"). Every other record
// keeps the path of its key. A key is a record's path below the work folder
// ("/" between parts), as the journal names it.

#include <functional>
#include <string>
#include <string_view>

#include "document/work_folder.h"

namespace mv {

// Whether Key's record lies below ".long/": Key is longer than a path
// below the folder may safely be, or one of its parts longer than a name.
bool IsLongRecordKey(std::string_view Key);
// The record's path below the work folder: Key itself, or ".long/<MD5>/record".
std::string RecordDiskKey(std::string_view Key);
// Before a long record's file is first put in place at RecordPath: its
// folder is made and the key written beside it. Raises EProjectFileError.
void WriteLongRecordName(const std::string& RecordPath, std::string_view Key);
// After a long record's file at RecordPath went: its key and folder go too.
void DropLongRecordName(const std::string& RecordPath);
// The long records of the work folder Work, those whose key is below the
// key folder Under ("" for all), by key, as a walk gives them (the entry's
// FolderFd is the open folder that holds the record file). Visit may delete
// the record.
void ForEachLongRecord(const std::string& Work, std::string_view Under,
                       const std::function<void(const TWorkFolder::TEntry& Entry)>& Visit);

}  // namespace mv

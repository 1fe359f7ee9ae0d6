#pragma once
// Putting a local path (as the local path rule gives it) below a root folder, on
// disk or in an archive, without ever leaving that root. Every writer of stored
// resources to disk or to an archive goes through here.

#include <string>
#include <string_view>

#include "foundation/exception.h"

namespace mv {

// Raised when a local path would end up outside its root (or names something no
// file system can hold, such as a NUL character).
class PathOutsideRootError : public Exception {
public:
  using Exception::Exception;
};

// The local path made relative and clean: "\" and "/" both separate components,
// empty and "." components are skipped, ".." removes the component before it.
// Returns the components joined with "/" (UTF-8); empty when nothing is left.
// Throws PathOutsideRootError when a ".." would climb above the start, or a
// component holds a NUL character.
std::string confinedRelative(std::u16string_view localPath);

// root + "/" + confinedRelative(localPath): a file-system path (UTF-8) that is
// always root itself or below it. root is a UTF-8 path and is used as it is; an
// empty root gives the relative path alone.
std::string confinedJoin(const std::string& root, std::u16string_view localPath);

// The same for an 8-bit (windows-1252) local path.
std::string confinedJoinAnsi(const std::string& root, std::string_view localPath);

}  // namespace mv

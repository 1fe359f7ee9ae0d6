#pragma once
// The addresses typed into the address box, newest first, kept under the key the
// browser integration reads ("Software\Microsoft\Internet Explorer\TypedURLs").

#include <string>
#include <vector>

namespace mv {

class RegistryStore;

inline constexpr const char* kTypedURLsKey = "Software\\Microsoft\\Internet Explorer\\TypedURLs";
inline constexpr int kMaxTypedURLs = 25;

// The key's values in the order they are listed, empty names and values left out.
// A missing key is created empty.
std::vector<std::string> ReadTypedURLs(RegistryStore& Registry);
// Puts URL first ("url1"), drops an older entry of the same text (any case) and
// keeps at most kMaxTypedURLs. An empty URL changes nothing.
void AddTypedURL(RegistryStore& Registry, const std::string& URL);

}  // namespace mv

// Path text without the file system: joining parts and taking the containing folder, for the login
// items, the bundle layout and the menu-bar icon. POSIX separators only.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Joins two path parts with one "/" (never doubled); an empty part yields the other.
std::string JoinPath(std::string_view head, std::string_view tail);

// The folder that contains the path, without a trailing separator ("/a/b" -> "/a", "/a" -> "/",
// "name" -> "").
std::string ContainingFolder(std::string_view path);

} // namespace qv

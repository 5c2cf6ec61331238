// Quoting for the two languages the uninstaller writes programs in: the POSIX shell and AppleScript.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// One shell word that the shell reads back as exactly `text`: the text between single quotes, each
// "'" written as "'\''" (close the quote, an escaped apostrophe, reopen). Inside single quotes the
// shell expands nothing, so spaces, "$", "`", "\", "*" and line feeds pass unchanged.
std::string ShellQuote(std::string_view text);

// An AppleScript string literal that reads back as exactly `text`: between double quotes, with
// "\" as "\\", a double quote as "\"", a carriage return as "\r" and a line feed as "\n". Doing the
// backslashes in the same pass as the quotes means an escape is never escaped a second time.
std::string AppleScriptString(std::string_view text);

} // namespace qv

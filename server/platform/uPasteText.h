// What a scan may paste. A barcode is printed by anyone, and a paste goes into whatever has the
// focus, a terminal included: an ESC there ends a bracketed paste ("ESC [201~") and makes what
// follows typed commands. So ESC (U+001B), NUL and the C1 controls (U+0080 to U+009F, which
// terminals also read as escape sequences) are dropped before the text reaches the clipboard.
// Everything else stays as sent: Tab, CR and LF, the GS1 / ISO 15434 separators (GS, RS, EOT, FS,
// US) and every other character. No Qt, no platform headers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The text without the characters above; `dropped` receives how many were dropped. The text is
// UTF-8; bytes that are not well-formed UTF-8 are kept as they are (they are no C1 control).
std::string RemoveUnsafePasteCharacters(std::string_view text, std::size_t& dropped);

} // namespace qv

// Whether a download page named by a manifest may be handed to the system to open. The manifest is
// outside input: a file: or custom-scheme URL from it must not launch anything, so only http and
// https pass. The texts are those the shell's OpenURL reports.
#pragma once

#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kURLEmptyText = "URL is empty.";
inline constexpr std::string_view kURLInvalidText = "URL is invalid.";

// True for an http or https URL (scheme in any case) with "//" and a host, holding no space or
// control character. Otherwise false with `error` := "URL is empty." (nothing but characters
// <= U+0020) or "URL is invalid.". `error` is emptied on success.
[[nodiscard]] bool IsOpenableDownloadURL(std::string_view url, std::string& error);

} // namespace qv

#include "uDownloadURL.h"

#include "uText.h"

namespace qv {
namespace {

bool IsSpaceOrControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// The host of "//authority/...": the authority without user information and port.
std::string_view HostOf(std::string_view afterScheme) {
    std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('['))
        return authority.substr(0, authority.find(']') + 1); // IPv6 literal
    return authority.substr(0, authority.rfind(':'));
}

} // namespace

bool IsOpenableDownloadURL(std::string_view url, std::string& error) {
    error.clear();
    if (Trim(url).empty()) {
        error = kURLEmptyText;
        return false;
    }
    // The URL is judged unchanged, as the system would get it: surrounding spaces make it invalid.
    bool valid = true;
    for (const char c : url) {
        if (IsSpaceOrControl(c))
            valid = false;
    }
    const std::size_t colon = url.find(':');
    if (valid && colon != std::string_view::npos) {
        const std::string_view scheme = url.substr(0, colon);
        std::string_view rest = url.substr(colon + 1);
        valid = (AsciiEqualsIgnoreCase(scheme, "http") || AsciiEqualsIgnoreCase(scheme, "https")) &&
                rest.starts_with("//");
        if (valid) {
            rest.remove_prefix(2);
            valid = !HostOf(rest).empty();
        }
    } else {
        valid = false;
    }
    if (!valid)
        error = kURLInvalidText;
    return valid;
}

} // namespace qv

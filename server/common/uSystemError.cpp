#include "uSystemError.h"

#include <cstring>
#include <string>

namespace qv {
namespace {

// strerror_r comes in two flavours: XSI (int result, macOS) and GNU (char* result, glibc).
[[maybe_unused]] std::string StrerrorResult(int rc, const char* buffer, int errorNumber) {
    if (rc != 0)
        return "Unknown error " + std::to_string(errorNumber);
    return buffer;
}
[[maybe_unused]] std::string StrerrorResult(const char* text, const char*, int) {
    return text;
}

} // namespace

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
    return StrerrorResult(::strerror_r(errorNumber, buffer, sizeof buffer), buffer, errorNumber);
}

} // namespace qv

/*
 * Writes each literal in a single pass over the bytes, so a command made of ShellQuote words can
 * go through AppleScriptString and be unwrapped layer by layer.
 */
#include "uUninstallQuoting.h"

namespace qv {

std::string ShellQuote(std::string_view text) {
    std::string quoted;
    // Exact when there is no apostrophe; each one adds three characters, so O'Neil grows from 6 to
    // 11.
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string AppleScriptString(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '"';
    for (char c : text) {
        switch (c) {
        case '\\':
            literal += "\\\\";
            break;
        case '"':
            literal += "\\\"";
            break;
        case '\r':
            literal += "\\r";
            break;
        case '\n':
            literal += "\\n";
            break;
        default:
            literal += c;
        }
    }
    literal += '"';
    return literal;
}

} // namespace qv

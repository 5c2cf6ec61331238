// A reader of AppleScript string literals for the tests: what AppleScript makes of the uninstaller's
// quoting, written independently of it.
#pragma once

#include <string>

namespace qv {

// AppleScript's reading of a string literal: the four escapes the quoting uses, and a failure for a
// quote that would end the literal early.
inline bool ReadAppleScriptLiteral(const std::string& literal, std::string& text) {
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return false;
    }
    text.clear();
    const std::size_t closing = literal.size() - 1;
    for (std::size_t i = 1; i < closing; ++i) {
        const char c = literal[i];
        if (c == '"' || c == '\r' || c == '\n') {
            return false;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i >= closing) {
            return false; // the backslash would escape the closing quote
        }
        switch (literal[i]) {
        case '\\':
            text += '\\';
            break;
        case '"':
            text += '"';
            break;
        case 'r':
            text += '\r';
            break;
        case 'n':
            text += '\n';
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace qv

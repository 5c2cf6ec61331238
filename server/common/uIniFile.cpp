#include "uIniFile.h"

#include "uText.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The section name of a header line, or nothing for any other line.
std::optional<std::string_view> HeaderName(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return std::nullopt;
    // "[]" is a header too, with an empty name, though the checked TIniSection constructor would
    // refuse that name.
    return TrimBlanks(t.substr(1, t.size() - 2));
}

// Key points into the parsed line, so it must not be used once that line changes. ValueStart
// counts from the start of the untrimmed line: "  Port = 80" gives Key "Port" and ValueStart 8.
struct TKeyLine {
    std::string_view Key;
    std::size_t ValueStart;
};

// The key of a key line, or nothing for comments, headers, blank lines and lines without '='.
std::optional<TKeyLine> KeyLine(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == ';' || t.front() == '#' || HeaderName(line))
        return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty())
        return std::nullopt;
    return TKeyLine{key, eq + 1};
}

// ToText puts a blank line after each section; without this trim, every read and write back would
// add one more.
void DropTrailingBlankLines(std::vector<std::string>& lines) {
    while (!lines.empty() && TrimBlanks(lines.back()).empty())
        lines.pop_back();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A value that the reader would not give back as it stands: blanks at an end (the reader takes them
// for the layout of "Key = value"), or double quotes around such a value (which the reader would
// take for the writer's quotes).
bool NeedsQuotes(std::string_view value) {
    while (!value.empty()) {
        if (IsBlank(value.front()) || IsBlank(value.back()))
            return true;
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            return false;
        value = value.substr(1, value.size() - 2);
    }
    return false;
}

// The text of a key line's value: the writer puts double quotes around a value that needs them.
std::string StoredValue(std::string_view value) {
    if (!NeedsQuotes(value))
        return std::string(value);
    return "\"" + std::string(value) + "\"";
}

// The value of a key line's text: blanks around it dropped, then the writer's quotes, and only
// those: a value in quotes that did not need them (as old files may hold) reads as it stands.
std::string ReadValue(std::string_view text) {
    text = TrimBlanks(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
        NeedsQuotes(text.substr(1, text.size() - 2)))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

void RequireWritable(std::string_view key, std::string_view value) {
    if (!IsWritableIniKey(key))
        throw EIniFormatError("INI key cannot be written: \"" + std::string(key) + "\"");
    if (!IsWritableIniValue(value))
        throw EIniFormatError("INI value of \"" + std::string(key) + "\" holds a line break");
}

} // namespace

bool IsWritableIniSectionName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name) && TrimBlanks(name).size() == name.size();
}

// Refuses keys that could read back as something else: "a=b" with the value c would become a=b=c,
// which KeyLine takes as key a. The name check runs first because front() needs a non-empty key.
bool IsWritableIniKey(std::string_view key) {
    return IsWritableIniSectionName(key) && key.find('=') == std::string_view::npos && key.front() != '[' &&
           key.front() != ';' && key.front() != '#';
}

bool IsWritableIniValue(std::string_view value) {
    return !HasLineBreak(value);
}

TIniSection::TIniSection(std::string_view name) : FName(name), FHeader("[" + FName + "]") {
    if (!IsWritableIniSectionName(name))
        throw EIniFormatError("INI section name cannot be written: \"" + FName + "\"");
}

// Takes a header as read, unchecked, so ToText can repeat its original spacing.
TIniSection::TIniSection(TReadTag, std::string name, std::string header)
    : FName(std::move(name)), FHeader(std::move(header)) {}

std::optional<std::string> TIniSection::Find(std::string_view key) const {
    for (const std::string& line : FLines) {
        const auto k = KeyLine(line);
        if (k && AsciiEqualsIgnoreCase(k->Key, key))
            return ReadValue(std::string_view(line).substr(k->ValueStart));
    }
    return std::nullopt;
}

std::string TIniSection::ReadString(std::string_view key, std::string_view defaultValue) const {
    return Find(key).value_or(std::string(defaultValue));
}

void TIniSection::WriteString(std::string_view key, std::string_view value) {
    RequireWritable(key, value);
    for (std::string& line : FLines) {
        const auto k = KeyLine(line);
        if (k && AsciiEqualsIgnoreCase(k->Key, key)) {
            line.resize(k->ValueStart);
            line.append(StoredValue(value));
            return;
        }
    }
    std::string line(key);
    line += '=';
    line.append(StoredValue(value));
    FLines.push_back(std::move(line));
}

TIniImage TIniImage::Parse(std::string_view text) {
    // Left in place, the mark would hide a header on the first line. The image does not remember
    // it, so ToText's caller decides whether to write one.
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    TIniImage image;
    std::vector<std::string>* lines = &image.FPreamble;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Text that ends in LF yields no extra empty line, and a last line without LF is still
        // taken.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (const auto name = HeaderName(line)) {
            if (lines != &image.FPreamble)
                DropTrailingBlankLines(*lines);
            image.FSections.push_back(
                TIniSection(TIniSection::TReadTag{}, std::string(*name), std::string(line)));
            lines = &image.FSections.back().FLines;
        } else {
            lines->emplace_back(line);
        }
    }
    if (lines != &image.FPreamble)
        DropTrailingBlankLines(*lines);
    return image;
}

std::string TIniImage::ToText(bool withByteOrderMark) const {
    std::string text;
    if (withByteOrderMark)
        text += kByteOrderMark;
    const auto appendLines = [&text](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            text += line;
            text += '\n';
        }
    };
    appendLines(FPreamble);
    for (const TIniSection& section : FSections) {
        text += section.FHeader;
        text += '\n';
        appendLines(section.FLines);
        text += '\n';
    }
    return text;
}

// A section name may occur more than once; a section without the key does not end the search.
std::optional<std::string> TIniImage::Find(std::string_view section, std::string_view key) const {
    for (const TIniSection& s : FSections) {
        if (!AsciiEqualsIgnoreCase(s.Name(), section))
            continue;
        if (auto value = s.Find(key))
            return value;
    }
    return std::nullopt;
}

std::string TIniImage::ReadString(std::string_view section, std::string_view key,
                                  std::string_view defaultValue) const {
    return Find(section, key).value_or(std::string(defaultValue));
}

TIniSection* TIniImage::FindSectionWithKey(std::string_view section, std::string_view key) {
    for (TIniSection& s : FSections) {
        if (AsciiEqualsIgnoreCase(s.Name(), section) && s.Find(key))
            return &s;
    }
    return nullptr;
}

TIniSection* TIniImage::FindSection(std::string_view section) {
    for (TIniSection& s : FSections) {
        if (AsciiEqualsIgnoreCase(s.Name(), section))
            return &s;
    }
    return nullptr;
}

void TIniImage::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!IsWritableIniSectionName(section))
        throw EIniFormatError("INI section name cannot be written: \"" + std::string(section) + "\"");
    RequireWritable(key, value);
    // With two [a] sections of which only the second holds the key, the second is changed, since
    // Find reads the value there. A new key goes into the first [a].
    TIniSection* target = FindSectionWithKey(section, key);
    if (!target)
        target = FindSection(section);
    if (!target)
        target = &AddSection(section);
    target->WriteString(key, value);
}

// Appends even when the name already exists; WriteString calls it only after FindSection found
// nothing.
TIniSection& TIniImage::AddSection(std::string_view name) {
    FSections.emplace_back(name);
    return FSections.back();
}

void TIniImage::EraseSections(const std::function<bool(const TIniSection&)>& predicate) {
    std::erase_if(FSections, predicate);
}

} // namespace qv

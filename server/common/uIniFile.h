// An in-memory image of an INI file that keeps what it does not understand.
//
// Reading: an optional UTF-8 byte-order mark is dropped; lines end with LF or CR LF. A line whose
// first non-blank character is '[' and last is ']' starts a section (the name between the brackets,
// without surrounding blanks). A line whose first non-blank character is ';' or '#' is a comment. Any
// other line with an '=' is a key line: the key is the text before the first '=' without surrounding
// blanks, the value everything after it without surrounding blanks (spaces and tabs), as INI readers
// read "Key = value"; inside, it may hold '=', '#', ';' and blanks. A value that is then in double
// quotes and would need them (see Writing) is read without them; any other value as it stands, so
// files from before the quotes read as they always did. Lines before the first section, comments,
// lines without '=' and blank lines between lines are kept in place; blank lines at the end of a section are
// dropped, since the writer puts exactly one there (the lines before the first section are kept as they are,
// blank ones included).
//
// Section and key names are matched without regard to the case of A-Z. Several sections may carry
// the same name; lookups by name use the first section (in file order) that holds the key.
//
// Writing: "[" name "]", then the section's lines, then one empty line, every line ended by LF. A
// value with a blank at either end (a phone named " spaced name "), or such a value already in
// double quotes, is written in double quotes, so that it keeps its blanks; every other value as it
// stands.
// Lines that were read and not changed come back byte for byte (without the CR of a CR LF); a
// changed key keeps the key text it was read with.
//
// Line breaks: a value is one line of the file, so a value holding CR or LF cannot be stored. Such a
// value (and a name that would not read back as itself) is refused with EIniFormatError before the
// image changes; every other value that is written reads back unchanged.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Raised for a section name, key or value that cannot be written as it stands.
class EIniFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Non-empty, no CR or LF, no blank (space or tab) at either end.
bool IsWritableIniSectionName(std::string_view name);
// As a section name, and no '=', and not starting with '[', ';' or '#'.
bool IsWritableIniKey(std::string_view key);
// No CR or LF; anything else, including the empty text, stands as it is.
bool IsWritableIniValue(std::string_view value);

class TIniSection {
public:
    // Raises EIniFormatError when the name is not writable.
    explicit TIniSection(std::string_view name);

    const std::string& Name() const noexcept { return FName; }

    // The value of the first line of this section with that key.
    std::optional<std::string> Find(std::string_view key) const;
    std::string ReadString(std::string_view key, std::string_view defaultValue) const;

    // Replaces the value of the first line with that key, or appends "key=value".
    // Raises EIniFormatError (and changes nothing) for a key or value that is not writable.
    void WriteString(std::string_view key, std::string_view value);

private:
    friend class TIniImage;
    struct TReadTag {};
    TIniSection(TReadTag, std::string name, std::string header);

    std::string FName;
    std::string FHeader;             // the header line as read, or "[" name "]"
    std::vector<std::string> FLines; // every line after the header, as read or written
};

class TIniImage {
public:
    TIniImage() = default;
    // Never fails: text that is not INI ends up as lines kept in place.
    static TIniImage Parse(std::string_view text);

    // The file text; with the UTF-8 byte-order mark first when asked.
    std::string ToText(bool withByteOrderMark) const;

    const std::vector<TIniSection>& Sections() const noexcept { return FSections; }

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // Writes into the first section of that name that holds the key, else into the first section of
    // that name, else into a new section at the end. Raises EIniFormatError (and changes nothing)
    // when the name, key or value is not writable.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Appends a new, empty section even when one of the same name exists, so that names that differ
    // only in letter case stay apart. The reference is valid until the image next changes.
    TIniSection& AddSection(std::string_view name);

    // Removes every section for which the predicate holds; the others keep their order.
    void EraseSections(const std::function<bool(const TIniSection&)>& predicate);

private:
    TIniSection* FindSectionWithKey(std::string_view section, std::string_view key);
    TIniSection* FindSection(std::string_view section);

    std::vector<std::string> FPreamble; // lines before the first section, blank ones included
    std::vector<TIniSection> FSections;
};

} // namespace qv

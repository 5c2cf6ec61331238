#include "uStartAtLogin.h"

#include "uDurableFile.h"
#include "uPath.h"
#include "uSystemError.h"
#include "uText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Read by the session (and, on macOS, by launchd), written by this user only.
constexpr mode_t kLoginItemFileMode = 0644;

std::string SystemReason(int error) {
    return SystemErrorText(error);
}

bool IsExecBlank(char c) {
    return c == ' ' || c == '\t';
}

// The string escapes of the desktop file format; an unknown escape is kept as it stands.
std::string UnescapeDesktopString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::string UnescapePercent(std::string_view argument) {
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        out += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

// The value of the first `key` in the [Desktop Entry] group; false when it is not there.
bool DesktopEntryValue(std::string_view text, std::string_view key, std::string& value) {
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, eq);
        while (!name.empty() && IsExecBlank(name.back())) {
            name.remove_suffix(1);
        }
        if (name != key) {
            continue;
        }
        std::string_view rest = line.substr(eq + 1);
        while (!rest.empty() && IsExecBlank(rest.front())) {
            rest.remove_prefix(1);
        }
        value = std::string(rest);
        return true;
    }
    return false;
}

} // namespace

bool HasAutostartArgument(const std::vector<std::string>& argumentsAfterProgram) {
    for (const std::string& argument : argumentsAfterProgram) {
        if (AsciiEqualsIgnoreCase(argument, kAutostartOption)) {
            return true;
        }
    }
    return false;
}

std::string BundlePathFromExecutable(std::string_view executablePath) {
    return ContainingFolder(ContainingFolder(ContainingFolder(executablePath)));
}

std::string BundleExecutablePath(std::string_view bundlePath) {
    return JoinPath(JoinPath(bundlePath, "Contents/MacOS"), kBundleExecutableName);
}

std::string LaunchAgentPath(std::string_view home) {
    return JoinPath(JoinPath(home, "Library/LaunchAgents"), std::string(kLoginItemLabel) + ".plist");
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string LaunchAgentPlist(std::string_view bundlePath) {
    const std::string label(kLoginItemLabel);
    const std::string lines[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
        R"(<plist version="1.0">)",
        "<dict>",
        "  <key>Label</key>",
        "  <string>" + label + "</string>",
        "  <key>AssociatedBundleIdentifiers</key>",
        "  <string>" + label + "</string>",
        "  <key>ProgramArguments</key>",
        "  <array>",
        "    <string>" + XmlEscape(BundleExecutablePath(bundlePath)) + "</string>",
        "    <string>" + std::string(kAutostartOption) + "</string>",
        "  </array>",
        "  <key>RunAtLoad</key>",
        "  <true/>",
        "</dict>",
        "</plist>",
    };
    std::string text(kUtf8Bom);
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string AutostartEntryPath(std::string_view home, std::string_view xdgConfigHome) {
    const std::string config = (!xdgConfigHome.empty() && xdgConfigHome.front() == '/')
                                   ? std::string(xdgConfigHome)
                                   : JoinPath(home, ".config");
    return JoinPath(JoinPath(config, "autostart"), std::string(kLoginItemLabel) + ".desktop");
}

std::string DesktopExecQuote(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    // The file format's string escapes apply before the quoting when the entry is read.
    std::string out;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string AutostartDesktopEntry(std::string_view executablePath) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=Quorvane Server\n";
    text += "Exec=" + DesktopExecQuote(executablePath) + " " + std::string(kAutostartOption) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::vector<std::string> DesktopEntryExecArguments(std::string_view entryText) {
    std::string value;
    if (!DesktopEntryValue(entryText, "Exec", value)) {
        return {};
    }
    const std::string command = UnescapeDesktopString(value);
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && IsExecBlank(command[i])) {
            ++i;
        }
        if (i == command.size()) {
            break;
        }
        std::string argument;
        if (command[i] == '"') {
            ++i;
            bool closed = false;
            while (i < command.size()) {
                const char c = command[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < command.size() &&
                    (command[i] == '"' || command[i] == '`' || command[i] == '$' || command[i] == '\\')) {
                    argument += command[i++];
                    continue;
                }
                argument += c;
            }
            if (!closed || (i < command.size() && !IsExecBlank(command[i]))) {
                return {};
            }
        } else {
            while (i < command.size() && !IsExecBlank(command[i])) {
                argument += command[i++];
            }
        }
        arguments.push_back(UnescapePercent(argument));
    }
    return arguments;
}

bool DesktopEntryStartsExecutable(std::string_view entryText, std::string_view executablePath) {
    std::string flag;
    if (DesktopEntryValue(entryText, "Hidden", flag) && flag == "true") {
        return false;
    }
    if (DesktopEntryValue(entryText, "X-GNOME-Autostart-enabled", flag) && flag == "false") {
        return false;
    }
    const std::vector<std::string> arguments = DesktopEntryExecArguments(entryText);
    return !arguments.empty() && arguments.front() == executablePath;
}

std::string DecodeTextFile(std::string_view bytes) {
    if (bytes.substr(0, 3) == kUtf8Bom) {
        return DecodeUtf8Lenient(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return DecodeUtf16(bytes.substr(2), false);
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return DecodeUtf16(bytes.substr(2), true);
    }
    return DecodeUtf8Lenient(bytes);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool WriteLoginItemFile(const std::string& path, std::string_view bytes, std::string& error) {
    error.clear();
    std::error_code ignored;
    // Whether the folders could be made shows in the write below, with the system's own reason.
    std::filesystem::create_directories(ContainingFolder(path), ignored);
    try {
        // Replaced as a whole, so that a crash or a full disk never leaves half an entry that the
        // session would start; and a symbolic link in its place is replaced, never written through,
        // so the entry cannot be used to overwrite a file it points to.
        WriteFileDurably(path, bytes, kLoginItemFileMode, TSymbolicLinks::slReplace);
    } catch (const EFileError& failure) {
        error = "Unable to write \"" + path + "\": " + SystemReason(failure.ErrorNumber());
        return false;
    }
    return true;
}

bool RemoveLoginItemFile(const std::string& path, std::string& error) {
    error.clear();
    // ENOTDIR: a part of the path is a file, so no login item can be there either.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) {
        return true;
    }
    error = "Unable to delete \"" + path + "\": " + SystemReason(errno);
    return false;
}

} // namespace qv

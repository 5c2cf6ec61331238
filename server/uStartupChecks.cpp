#include "uStartupChecks.h"

#include "uStartAtLogin.h"
#include "uText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// The update check's own reader takes the same prefix, ignoring ASCII case.
constexpr std::string_view kUpdateManifestPrefix = "--update-manifest=";

#if !defined(__APPLE__)
// On macOS a display always exists, and nothing names it.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// Qt takes "-platform NAME" and the X11 plugin "-display NAME", each also with two dashes; the
// name is always the next argument.
bool NamesPlatformOrDisplay(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option.substr(0, 2) == "--") {
            option.remove_prefix(1);
        }
        if (option == "-platform" || option == "-display") {
            return true;
        }
    }
    return false;
}
#endif

// "NAME=\"value\"" or "NAME unset", as a user would check it in a shell.
std::string Described(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::string(name) + " unset";
    }
    return std::string(name) + "=\"" + value + "\"";
}

bool IsKnown(const std::string& argument) {
    const std::string_view text = argument;
    return HasAutostartArgument({argument}) ||
           (text.size() >= kUpdateManifestPrefix.size() &&
            AsciiEqualsIgnoreCase(text.substr(0, kUpdateManifestPrefix.size()), kUpdateManifestPrefix));
}

} // namespace

bool LacksDisplay([[maybe_unused]] const std::vector<std::string>& argumentsAfterProgram) {
#if defined(__APPLE__)
    return false;
#else
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM") &&
           !NamesPlatformOrDisplay(argumentsAfterProgram);
#endif
}

std::string NoDisplayMessage() {
    return "Quorvane Server needs a graphical session and found none (neither DISPLAY nor WAYLAND_DISPLAY "
           "is set): start it on the desktop, or on a virtual X server with \"xvfb-run -a Quorvane_Server\".";
}

std::string UnreachableDisplayMessage() {
    return "Quorvane Server could not open the graphical session it was given (" + Described("DISPLAY") +
           ", " + Described("WAYLAND_DISPLAY") + ", " + Described("QT_QPA_PLATFORM") +
           "): start it on the desktop, or on a virtual X server with \"xvfb-run -a Quorvane_Server\".";
}

std::string ProvideRuntimeDirectory() {
#if defined(__APPLE__)
    return {};
#else
    if (IsSet("XDG_RUNTIME_DIR")) {
        return {};
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    folder += "/quorvane-runtime-" + std::to_string(::geteuid());
    const std::string why = "Quorvane Server leaves XDG_RUNTIME_DIR unset, so Qt picks a folder of its own: ";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return why + "\"" + folder + "\" cannot be made (" + std::strerror(errno) + ").";
    }
    // lstat: in a shared folder a link could lead anywhere, and someone else may have made it first.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return why + "\"" + folder + "\" is not a folder that only this user may use.";
    }
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    return {};
#endif
}

std::vector<std::string> UnknownArguments(const std::vector<std::string>& argumentsAfterProgram) {
    std::vector<std::string> unknown;
    for (const std::string& argument : argumentsAfterProgram) {
        if (!IsKnown(argument)) {
            unknown.push_back(argument);
        }
    }
    return unknown;
}

std::string UnknownArgumentsMessage(const std::vector<std::string>& unknown) {
    std::string message = "Quorvane Server ignores the options it does not know:";
    for (const std::string& argument : unknown) {
        message += " \"" + argument + "\"";
    }
    return message;
}

} // namespace qv

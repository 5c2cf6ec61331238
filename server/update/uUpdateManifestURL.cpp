// Where the manifest lives: command line, then environment, then the build's default.
#include "uUpdateChecker.h"

#include "uText.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#if defined(__APPLE__)
#include <crt_externs.h>
#endif

namespace qv {
namespace {

constexpr std::string_view kManifestArgumentPrefix = "--update-manifest=";
constexpr const char* kManifestEnvironmentVariable = "QUORVANE_UPDATE_MANIFEST_URL";
constexpr std::string_view kBuildUpdateHost = QUORVANE_UPDATE_HOST;

// This process's arguments after the program path, as the system passed them (before any
// toolkit removed the options it understood).
std::vector<std::string> ProcessArguments() {
    std::vector<std::string> arguments;
#if defined(__APPLE__)
    const int count = *_NSGetArgc();
    char** values = *_NSGetArgv();
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(values[i]);
#else
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    bool programPath = true;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        if (!programPath)
            arguments.emplace_back(all, start, end - start);
        programPath = false;
        start = end + 1;
    }
#endif
    return arguments;
}

} // namespace

std::string ResolveUpdateManifestURL(const std::vector<std::string>& arguments,
                                     std::string_view environmentValue, std::string_view defaultURL) {
    for (const std::string& argument : arguments) {
        const std::string_view text(argument);
        if (text.size() >= kManifestArgumentPrefix.size() &&
            AsciiEqualsIgnoreCase(text.substr(0, kManifestArgumentPrefix.size()), kManifestArgumentPrefix)) {
            return std::string(Trim(text.substr(kManifestArgumentPrefix.size())));
        }
    }
    const std::string_view fromEnvironment = Trim(environmentValue);
    if (!fromEnvironment.empty())
        return std::string(fromEnvironment);
    return std::string(defaultURL);
}

std::string ResolveUpdateManifestURL() {
    const char* environmentValue = std::getenv(kManifestEnvironmentVariable);
    return ResolveUpdateManifestURL(ProcessArguments(), environmentValue != nullptr ? environmentValue : "",
                                    DefaultUpdateManifestURL());
}

std::string DefaultUpdateManifestURL() {
    if (kBuildUpdateHost.empty())
        return {};
    return "https://" + std::string(kBuildUpdateHost) + "/quorvane/latest.json";
}

} // namespace qv

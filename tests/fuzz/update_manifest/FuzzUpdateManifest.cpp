// The manifest is outside input: any body must come back as one of the defined outcomes, with
// well-formed, trimmed texts; any text that passes as a version must compare equal to itself and
// to its parts written out again.
#include "uText.h"
#include "uUpdateChecker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool IsTrimmed(std::string_view text) {
    return qv::Trim(text).size() == text.size();
}

void CheckManifest(std::string_view body) {
    qv::TUpdateInfo info;
    info.CurrentVersion = qv::kCurrentVersion;
    const qv::TUpdateCheckStatus status = qv::EvaluateUpdateManifest(body, info);
    for (const std::string* field : {&info.LatestVersion, &info.DownloadURL, &info.ReleaseNotes}) {
        Require(qv::IsValidUtf8(*field));
        Require(IsTrimmed(*field));
    }
    int comparison = 0;
    switch (status) {
    case qv::ucsCurrent:
        Require(info.ErrorMessage.empty());
        Require(qv::CompareVersions(info.LatestVersion, qv::kCurrentVersion, comparison) && comparison <= 0);
        break;
    case qv::ucsAvailable:
        Require(info.ErrorMessage.empty());
        Require(!info.DownloadURL.empty());
        Require(qv::CompareVersions(info.LatestVersion, qv::kCurrentVersion, comparison) && comparison == 1);
        break;
    case qv::ucsFailed:
        Require(info.ErrorMessage == qv::kInvalidManifestJsonText ||
                info.ErrorMessage == qv::kInvalidManifestVersionText ||
                info.ErrorMessage == qv::kNoDownloadURLText);
        break;
    default:
        std::abort(); // a body never leaves the check unconfigured
    }
}

void CheckVersion(std::string_view text) {
    qv::TVersionParts parts;
    if (!qv::TryParseVersion(text, parts))
        return;
    for (const std::int32_t part : parts)
        Require(part >= 0);
    int comparison = 1;
    Require(qv::CompareVersions(text, text, comparison) && comparison == 0);
    const std::string written = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                                std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    Require(qv::CompareVersions(text, written, comparison) && comparison == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckManifest(input);
    CheckVersion(input);
    return 0;
}

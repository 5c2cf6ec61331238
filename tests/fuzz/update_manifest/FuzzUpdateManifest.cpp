// The manifest is outside input: any body must come back as one of the defined outcomes, with
// well-formed, trimmed texts; any text that passes as a version must compare equal to itself and
// to its parts written out again.
#include "FuzzCheck.h"
#include "uText.h"
#include "uUpdateChecker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsTrimmed(std::string_view text) {
    return qv::Trim(text).size() == text.size();
}

void CheckManifest(std::string_view body) {
    qv::TUpdateInfo info;
    info.CurrentVersion = qv::kCurrentVersion;
    const qv::TUpdateCheckStatus status = qv::EvaluateUpdateManifest(body, info);
    for (const std::string* field : {&info.LatestVersion, &info.DownloadURL, &info.ReleaseNotes}) {
        QV_FUZZ_CHECK(qv::IsValidUtf8(*field));
        QV_FUZZ_CHECK(IsTrimmed(*field));
    }
    int comparison = 0;
    switch (status) {
    case qv::ucsCurrent:
        QV_FUZZ_CHECK(info.ErrorMessage.empty());
        QV_FUZZ_CHECK(qv::CompareVersions(info.LatestVersion, qv::kCurrentVersion, comparison) &&
                      comparison <= 0);
        break;
    case qv::ucsAvailable:
        QV_FUZZ_CHECK(info.ErrorMessage.empty());
        QV_FUZZ_CHECK(!info.DownloadURL.empty());
        QV_FUZZ_CHECK(qv::CompareVersions(info.LatestVersion, qv::kCurrentVersion, comparison) &&
                      comparison == 1);
        break;
    case qv::ucsFailed:
        QV_FUZZ_CHECK(info.ErrorMessage == qv::kInvalidManifestJsonText ||
                      info.ErrorMessage == qv::kInvalidManifestVersionText ||
                      info.ErrorMessage == qv::kNoDownloadURLText);
        break;
    default:
        // A body never leaves the check unconfigured.
        QV_FUZZ_CHECK(status == qv::ucsCurrent || status == qv::ucsAvailable || status == qv::ucsFailed);
    }
}

void CheckVersion(std::string_view text) {
    qv::TVersionParts parts;
    if (!qv::TryParseVersion(text, parts))
        return;
    for (const std::int32_t part : parts)
        QV_FUZZ_CHECK(part >= 0);
    int comparison = 1;
    QV_FUZZ_CHECK(qv::CompareVersions(text, text, comparison) && comparison == 0);
    const std::string written = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
                                std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    QV_FUZZ_CHECK(qv::CompareVersions(text, written, comparison) && comparison == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckManifest(input);
    CheckVersion(input);
    return 0;
}

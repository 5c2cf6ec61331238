// The update check: where the manifest lives, fetching and reading it, parsing and comparing
// versions. Plain functions without shared state; CheckForUpdate blocks (up to a 5000 ms connection
// time-out plus a 5000 ms response time-out) and may run on any thread. Texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/fwd.h>

#ifndef QUORVANE_VERSION_TEXT
#error "QUORVANE_VERSION_TEXT comes from the build (qv_update's compile definitions)"
#endif

namespace qv {

// This build's release, the same number in the version label and in the HTTP user agent.
inline constexpr std::string_view kCurrentVersion = QUORVANE_VERSION_TEXT;
inline constexpr std::string_view kVersionLabelText = "v" QUORVANE_VERSION_TEXT;
inline constexpr std::string_view kUpdateUserAgent = "Quorvane-Server/" QUORVANE_VERSION_TEXT;

inline constexpr int kUpdateConnectTimeoutMs = 5000;
inline constexpr int kUpdateResponseTimeoutMs = 5000;

// Failure texts of the check; English in every interface language.
inline constexpr std::string_view kInvalidManifestJsonText = "Invalid update manifest JSON.";
inline constexpr std::string_view kInvalidManifestVersionText = "Invalid version in update manifest.";
inline constexpr std::string_view kNoDownloadURLText = "Update manifest has no download URL.";

// Four parts, the most significant first; parts a version text does not give are 0.
using TVersionParts = std::array<std::int32_t, 4>;

enum class TUpdateCheckStatus : unsigned char { ucsNotConfigured, ucsCurrent, ucsAvailable, ucsFailed };
using enum TUpdateCheckStatus;

struct TUpdateInfo {
    std::string CurrentVersion; // always kCurrentVersion after a check
    std::string LatestVersion;  // the manifest's "version", trimmed; empty until a manifest was read
    std::string DownloadURL;    // the manifest's "download_url", trimmed
    std::string ReleaseNotes;   // the manifest's "notes", trimmed
    std::string ErrorMessage;   // empty unless the status is ucsFailed

    friend bool operator==(const TUpdateInfo&, const TUpdateInfo&) = default;
};

// Version text: after trimming characters <= U+0020, an optional "v" or "V", then two to four
// parts joined by "."; each part one or more ASCII digits whose value fits a signed 32-bit
// integer (leading zeros allowed). On false `parts` is all zeros or partly filled; do not use it.
bool TryParseVersion(std::string_view text, TVersionParts& parts);

// comparison: -1, 0 or 1 for a older than, equal to, or newer than b (missing parts count as 0, so
// 1.2 == 1.2.0.0 and 1.10 > 1.9). False, with comparison 0, when either text is not a version;
// b is not parsed when a is not a version.
bool CompareVersions(std::string_view a, std::string_view b, int& comparison);

// Parses a manifest body (already UTF-8 text). Numbers keep their own text ("2.0" stays "2.0");
// nesting depth costs no stack. False when the text is not exactly one JSON value.
bool ParseManifestJson(std::string_view text, rapidjson::Document& document);

// The text of the first member of `object` named exactly `name` (case counts), when its value is a
// string or a number (a number read by ParseManifestJson is its own text); otherwise, and when
// `object` is not an object, the empty string. The result is well-formed UTF-8.
std::string JsonMemberText(const rapidjson::Value& object, std::string_view name);

// One check: one GET of `address` (unchanged), status 200 only, the body read as UTF-8 whatever
// its charset, the manifest's version compared with kCurrentVersion. Never throws; a failure is
// ucsFailed with info.ErrorMessage: "HTTP <code> <reason phrase>", one of the texts above, or the
// HTTP client's message (refused connection, time-out, unsupported address, ...).
// An address that is empty after trimming is ucsNotConfigured, with no request.
TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info);

// The manifest address, from the first source that applies:
//   1. the first argument (after the program path) that begins with "--update-manifest=" (ASCII
//      case ignored): the rest, trimmed, even when empty (an empty value switches the check off);
//   2. the environment variable QUORVANE_UPDATE_MANIFEST_URL, trimmed, when not empty;
//   3. `defaultURL`.
// `arguments` excludes the program path.
std::string ResolveUpdateManifestURL(const std::vector<std::string>& arguments,
                                     std::string_view environmentValue, std::string_view defaultURL);

// The same over this process's command line and environment and the build's default.
std::string ResolveUpdateManifestURL();

// "https://" + the build-time host + "/quorvane/latest.json"; empty when the build has no host.
std::string DefaultUpdateManifestURL();

} // namespace qv

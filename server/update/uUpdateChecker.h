// The update check: where the manifest lives, fetching and reading it, parsing and comparing
// versions. Plain functions without shared state; CheckForUpdate blocks (up to a 5000 ms connection
// time-out plus a 5000 ms response time-out, unless cancelled) and may run on any thread. Texts are
// UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUORVANE_VERSION_TEXT
#error "QUORVANE_VERSION_TEXT comes from the build (qv_update's compile definitions)"
#endif

namespace qv {

class THttpCancellation;

// This build's release, the same number in the version label and in the HTTP user agent.
inline constexpr std::string_view kCurrentVersion = QUORVANE_VERSION_TEXT;
inline constexpr std::string_view kVersionLabelText = "v" QUORVANE_VERSION_TEXT;
inline constexpr std::string_view kUpdateUserAgent = "Quorvane-Server/" QUORVANE_VERSION_TEXT;

inline constexpr int kUpdateConnectTimeoutMs = 5000;
inline constexpr int kUpdateResponseTimeoutMs = 5000;
// A manifest is a few hundred bytes. The limit keeps a broken or hostile server from filling memory
// or holding the check with an endless body: the transfer ends as soon as the body passes it.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// Failure texts of the check; English in every interface language.
inline constexpr std::string_view kInvalidManifestJsonText = "Invalid update manifest JSON.";
inline constexpr std::string_view kInvalidManifestVersionText = "Invalid version in update manifest.";
inline constexpr std::string_view kNoDownloadURLText = "Update manifest has no download URL.";
inline constexpr std::string_view kManifestTooLargeText = "Update manifest is larger than 64 KiB.";
inline constexpr std::string_view kUpdateCheckCancelledText = "Update check was cancelled.";

// Four parts, the most significant first; parts a version text does not give are 0.
using TVersionParts = std::array<std::int32_t, 4>;

enum TUpdateCheckStatus : unsigned char { ucsNotConfigured, ucsCurrent, ucsAvailable, ucsFailed };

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

// A JSON object as the manifest check reads it: the members in document order, each with its value's
// text when that value is a string or a number (a number's own text: 2.0 stays "2.0", 1.10 stays
// "1.10"), and no text for null, true, false, an object or an array. Duplicate names are kept.
struct TJsonMember {
    std::string Name;
    std::optional<std::string> Text;
};
using TJsonObject = std::vector<TJsonMember>;

// Parses UTF-8 text that must be exactly one JSON value, an object. False when it is not JSON
// (a string escape that yields a lone surrogate counts as not JSON) or not an object. Nesting
// depth costs no stack.
bool ParseManifestJson(std::string_view text, TJsonObject& object);

// The text of the first member named exactly `name` (case counts); the empty string when there is
// none or when the first such member is not a string or a number.
std::string JsonMemberText(const TJsonObject& object, std::string_view name);

// The reading of a manifest body that came with status 200: decoded as UTF-8 (bytes that are not
// UTF-8 become U+FFFD), parsed, its three members read and trimmed into `info`, and the version
// compared with info.CurrentVersion. Returns ucsCurrent, ucsAvailable, or ucsFailed with one of
// the three texts above; the members read before a failure stay in `info`.
TUpdateCheckStatus EvaluateUpdateManifest(std::string_view body, TUpdateInfo& info);

// One check: one GET of `address` (unchanged), status 200 only, a body of at most
// kMaxManifestBytes read as UTF-8 whatever its charset, the manifest's version compared with
// kCurrentVersion. Never throws; a failure is ucsFailed with info.ErrorMessage: "HTTP <code>
// <reason phrase>", one of the texts above, or the HTTP client's message (refused connection,
// time-out, unsupported address, ...). An address that is empty after trimming is
// ucsNotConfigured, with no request.
TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info);

// The same, ended at once when `cancellation` is cancelled before or while the request runs:
// ucsFailed with kUpdateCheckCancelledText. Once the reply is in, cancelling no longer changes the
// outcome. `cancellation` may be null (not cancellable) and must outlive the call.
TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info,
                                  THttpCancellation* cancellation);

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

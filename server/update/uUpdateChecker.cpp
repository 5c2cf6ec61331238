#include "uUpdateChecker.h"

#include "uHttpGet.h"
#include "uText.h"

#include <rapidjson/document.h>

#include <exception>
#include <limits>

namespace qv {
namespace {

// Numbers stay text so that "2.0" and "1.10" survive; the iterative parser keeps a deeply
// nested body from exhausting the stack of the worker thread.
constexpr unsigned kManifestParseFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool TryParseVersionPart(std::string_view piece, std::int32_t& value) {
    if (piece.empty()) return false;
    std::int64_t accumulated = 0;
    for (const char c : piece) {
        if (!IsAsciiDigit(c)) return false;
        accumulated = accumulated * 10 + (c - '0');
        // Checked per digit, so a long run of digits cannot overflow the accumulator.
        if (accumulated > std::numeric_limits<std::int32_t>::max()) return false;
    }
    value = static_cast<std::int32_t>(accumulated);
    return true;
}

TUpdateCheckStatus Fail(TUpdateInfo& info, std::string_view message) {
    info.ErrorMessage = message;
    return ucsFailed;
}

TUpdateCheckStatus CheckManifestAt(std::string_view address, TUpdateInfo& info) {
    THttpGetOptions options;
    options.ConnectTimeout = std::chrono::milliseconds(kUpdateConnectTimeoutMs);
    options.ResponseTimeout = std::chrono::milliseconds(kUpdateResponseTimeoutMs);
    options.UserAgent = std::string(kUpdateUserAgent);

    THttpResponse response;
    std::string error;
    if (!HttpGet(std::string(address), options, response, error)) return Fail(info, error);
    if (response.StatusCode != 200) {
        return Fail(info, "HTTP " + std::to_string(response.StatusCode) + " " + response.ReasonPhrase);
    }

    // The manifest is UTF-8 whatever the response's charset says.
    const std::string text = DecodeUtf8Lenient(response.Body);
    rapidjson::Document document;
    if (!ParseManifestJson(text, document) || !document.IsObject()) {
        return Fail(info, kInvalidManifestJsonText);
    }
    info.LatestVersion = Trim(JsonMemberText(document, "version"));
    info.DownloadURL = Trim(JsonMemberText(document, "download_url"));
    info.ReleaseNotes = Trim(JsonMemberText(document, "notes"));

    int comparison = 0;
    if (!CompareVersions(info.LatestVersion, info.CurrentVersion, comparison)) {
        return Fail(info, kInvalidManifestVersionText);
    }
    if (comparison <= 0) return ucsCurrent; // an older manifest is no error either
    if (info.DownloadURL.empty()) return Fail(info, kNoDownloadURLText);
    return ucsAvailable;
}

} // namespace

bool TryParseVersion(std::string_view text, TVersionParts& parts) {
    parts.fill(0);
    text = Trim(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    if (text.empty()) return false;

    std::size_t index = 0;
    for (;;) {
        if (index == parts.size()) return false; // a fifth piece
        const std::size_t dot = text.find('.');
        if (!TryParseVersionPart(text.substr(0, dot), parts[index])) return false;
        ++index;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1); // a trailing "." leaves an empty last piece, refused above
    }
    return index >= 2;
}

bool CompareVersions(std::string_view a, std::string_view b, int& comparison) {
    comparison = 0;
    TVersionParts partsA, partsB;
    if (!TryParseVersion(a, partsA)) return false;
    if (!TryParseVersion(b, partsB)) return false;
    for (std::size_t i = 0; i < partsA.size(); ++i) {
        if (partsA[i] != partsB[i]) {
            comparison = partsA[i] < partsB[i] ? -1 : 1;
            break;
        }
    }
    return true;
}

bool ParseManifestJson(std::string_view text, rapidjson::Document& document) {
    document.Parse<kManifestParseFlags>(text.data(), text.size());
    return !document.HasParseError();
}

std::string JsonMemberText(const rapidjson::Value& object, std::string_view name) {
    if (!object.IsObject()) return {};
    // Members keep the document's order; the first of duplicate names counts.
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        const std::string_view memberName(member->name.GetString(), member->name.GetStringLength());
        if (memberName != name) continue;
        const rapidjson::Value& value = member->value;
        if (value.IsString()) {
            // A lone surrogate escape ("\udc00") comes out of the parser as bytes that are not UTF-8.
            return DecodeUtf8Lenient(std::string_view(value.GetString(), value.GetStringLength()));
        }
        // Only a document parsed without keeping number text gets here with a number.
        if (value.IsInt64()) return std::to_string(value.GetInt64());
        if (value.IsUint64()) return std::to_string(value.GetUint64());
        return {};
    }
    return {};
}

TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info) {
    info = TUpdateInfo{};
    info.CurrentVersion = kCurrentVersion;
    if (Trim(address).empty()) return ucsNotConfigured;
    try {
        return CheckManifestAt(address, info);
    } catch (const std::exception& e) {
        return Fail(info, DecodeUtf8Lenient(e.what()));
    } catch (...) {
        return Fail(info, "Unknown error");
    }
}

} // namespace qv

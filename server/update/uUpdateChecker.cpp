#include "uUpdateChecker.h"

#include "uHttpGet.h"
#include "uText.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <limits>

namespace qv {
namespace {

// Collects the top-level members of an object from the parser's events. The parser keeps its own
// nesting state on the heap, so a deeply nested body cannot exhaust the worker thread's stack; a
// document of doubles would turn "2.0" into 2 and "1.10" into 1.1, so nothing here is a number.
class TManifestReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TManifestReader(TJsonObject& object) : FObject(object) {}

    bool null() override { return Scalar(std::nullopt); }
    bool boolean(bool) override { return Scalar(std::nullopt); }
    // JSON writes an integer one way only (no "+", no leading zeros), so its value gives its text
    // back; the single exception, -0, reads as "0".
    bool number_integer(number_integer_t value) override { return Scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return Scalar(text); }
    bool string(string_t& value) override { return Scalar(std::move(value)); }
    bool binary(binary_t&) override { return false; } // not part of JSON text
    bool key(string_t& name) override {
        if (FDepth == 1)
            FObject.push_back({std::move(name), std::nullopt});
        return true;
    }
    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // A top-level value that is not an object ends the reading at once: the body is refused either way.
    bool Scalar(std::optional<std::string> text) {
        if (FDepth == 0)
            return false;
        if (FDepth == 1)
            FObject.back().Text = std::move(text);
        return true;
    }
    bool Open(bool object) {
        if (FDepth == 0 && !object)
            return false;
        ++FDepth;
        return true;
    }
    bool Close() {
        --FDepth;
        return true;
    }

    TJsonObject& FObject;
    std::size_t FDepth = 0; // 1 inside the top-level object
};

bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool TryParseVersionPart(std::string_view piece, std::int32_t& value) {
    if (piece.empty())
        return false;
    std::int64_t accumulated = 0;
    for (const char c : piece) {
        if (!IsAsciiDigit(c))
            return false;
        accumulated = accumulated * 10 + (c - '0');
        // Checked per digit, so a long run of digits cannot overflow the accumulator.
        if (accumulated > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    value = static_cast<std::int32_t>(accumulated);
    return true;
}

TUpdateCheckStatus Fail(TUpdateInfo& info, std::string_view message) {
    info.ErrorMessage = message;
    return ucsFailed;
}

TUpdateCheckStatus CheckManifestAt(std::string_view address, TUpdateInfo& info,
                                   THttpCancellation* cancellation) {
    THttpGetOptions options;
    options.ConnectTimeout = std::chrono::milliseconds(kUpdateConnectTimeoutMs);
    options.ResponseTimeout = std::chrono::milliseconds(kUpdateResponseTimeoutMs);
    options.UserAgent = std::string(kUpdateUserAgent);
    options.MaxBodyBytes = kMaxManifestBytes;
    options.Cancellation = cancellation;

    THttpResponse response;
    std::string error;
    switch (HttpGet(std::string(address), options, response, error)) {
    case THttpGetResult::Completed:
        break;
    case THttpGetResult::Failed:
        return Fail(info, error);
    case THttpGetResult::BodyTooLarge:
        // A refusal is reported as one, whatever the size of the page that came with it.
        if (response.StatusCode == 200)
            return Fail(info, kManifestTooLargeText);
        break;
    case THttpGetResult::Cancelled:
        return Fail(info, kUpdateCheckCancelledText);
    }
    if (response.StatusCode != 200) {
        return Fail(info, "HTTP " + std::to_string(response.StatusCode) + " " + response.ReasonPhrase);
    }
    return EvaluateUpdateManifest(response.Body, info);
}

} // namespace

bool TryParseVersion(std::string_view text, TVersionParts& parts) {
    parts.fill(0);
    text = Trim(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    if (text.empty())
        return false;

    std::size_t index = 0;
    for (;;) {
        if (index == parts.size())
            return false; // a fifth piece
        const std::size_t dot = text.find('.');
        if (!TryParseVersionPart(text.substr(0, dot), parts[index]))
            return false;
        ++index;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1); // a trailing "." leaves an empty last piece, refused above
    }
    return index >= 2;
}

bool CompareVersions(std::string_view a, std::string_view b, int& comparison) {
    comparison = 0;
    TVersionParts partsA, partsB;
    if (!TryParseVersion(a, partsA))
        return false;
    if (!TryParseVersion(b, partsB))
        return false;
    for (std::size_t i = 0; i < partsA.size(); ++i) {
        if (partsA[i] != partsB[i]) {
            comparison = partsA[i] < partsB[i] ? -1 : 1;
            break;
        }
    }
    return true;
}

bool ParseManifestJson(std::string_view text, TJsonObject& object) {
    object.clear();
    TManifestReader reader(object);
    // strict: the object must be the whole text, trailing text included
    const bool parsed =
        nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed)
        object.clear();
    return parsed;
}

std::string JsonMemberText(const TJsonObject& object, std::string_view name) {
    // Members keep the document's order; the first of duplicate names counts, text or not.
    for (const TJsonMember& member : object) {
        if (member.Name == name)
            return member.Text.value_or(std::string());
    }
    return {};
}

TUpdateCheckStatus EvaluateUpdateManifest(std::string_view body, TUpdateInfo& info) {
    // The manifest is UTF-8 whatever the response's charset says.
    const std::string text = DecodeUtf8Lenient(body);
    TJsonObject document;
    if (!ParseManifestJson(text, document))
        return Fail(info, kInvalidManifestJsonText);
    info.LatestVersion = Trim(JsonMemberText(document, "version"));
    info.DownloadURL = Trim(JsonMemberText(document, "download_url"));
    info.ReleaseNotes = Trim(JsonMemberText(document, "notes"));

    int comparison = 0;
    if (!CompareVersions(info.LatestVersion, info.CurrentVersion, comparison)) {
        return Fail(info, kInvalidManifestVersionText);
    }
    if (comparison <= 0)
        return ucsCurrent; // an older manifest is no error either
    if (info.DownloadURL.empty())
        return Fail(info, kNoDownloadURLText);
    return ucsAvailable;
}

TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info) {
    return CheckForUpdate(address, info, nullptr);
}

TUpdateCheckStatus CheckForUpdate(std::string_view address, TUpdateInfo& info,
                                  THttpCancellation* cancellation) {
    info = TUpdateInfo{};
    info.CurrentVersion = kCurrentVersion;
    if (Trim(address).empty())
        return ucsNotConfigured;
    try {
        return CheckManifestAt(address, info, cancellation);
    } catch (const std::exception& e) {
        return Fail(info, DecodeUtf8Lenient(e.what()));
    } catch (...) {
        return Fail(info, "Unknown error");
    }
}

} // namespace qv

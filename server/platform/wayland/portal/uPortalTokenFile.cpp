#include "uPortalTokenFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string_view>

#include "uDurableFile.h"
#include "uHomePath.h"
#include "uIniFile.h"

namespace qv {
namespace {

constexpr std::string_view kFileName = ".quorvane_server_portal.ini";
constexpr std::string_view kSection = "RemoteDesktop";
constexpr std::string_view kTokenKey = "RestoreToken";
constexpr mode_t kFileMode = 0600;

} // namespace

std::string PortalTokenFilePath() {
    return HomeFilePath(kFileName);
}

TPortalTokenFile::TPortalTokenFile(std::string path) : FPath(std::move(path)) {}

std::string TPortalTokenFile::LoadRestoreToken() {
    FLastError.clear();
    try {
        std::string text;
        if (!ReadOwnFileIfExists(FPath, text)) {
            return {};
        }
        return TIniImage::Parse(text).ReadString(kSection, kTokenKey, "");
    } catch (const std::exception& e) {
        FLastError = e.what();
    }
    return {};
}

void TPortalTokenFile::SaveRestoreToken(const std::string& token) {
    FLastError.clear();
    try {
        // A refused file raises here, so it is neither written through nor replaced nor removed.
        RequireOwnFileOrNone(FPath);
        if (token.empty()) {
            if (std::remove(FPath.c_str()) != 0 && errno != ENOENT) {
                throw EFileError("Cannot remove", FPath, errno);
            }
            return;
        }
        TIniImage image;
        image.WriteString(kSection, kTokenKey, token);
        WriteFileDurably(FPath, image.ToText(false), kFileMode);
    } catch (const std::exception& e) {
        FLastError = e.what();
    }
}

} // namespace qv

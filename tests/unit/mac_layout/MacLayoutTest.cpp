// The macOS deliverables agree on their names: the installation (uMacInstallLayout.h, generated
// from the values the Apple build uses, and the bundles' Info.plist files), the server's login
// item (uStartAtLogin.h) and the uninstaller's list of what it removes (uMacUninstallPaths.h). A
// rename on any one side leaves a file behind on a Mac, or removes nothing, or stops nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "uMacInstallLayout.h"
#include "uMacUninstallPaths.h"
#include "uStartAtLogin.h"

namespace qv {
namespace {

namespace layout = macinstall;

std::set<std::string> AsSet(const auto& paths) {
    return std::set<std::string>(std::begin(paths), std::end(paths));
}

TEST(MacLayout, UninstallerRemovesExactlyTheBundlesThePackageInstalls) {
    EXPECT_EQ(AsSet(kMacRemovedBundles), AsSet(layout::kInstalledBundles));
    EXPECT_EQ(kMacServerBundle, layout::kServerBundle);
    EXPECT_EQ(kMacUninstallerBundle, layout::kUninstallerBundle);
}

TEST(MacLayout, UninstallerForgetsThePackagesReceipt) {
    EXPECT_EQ(kMacPackageReceipt, layout::kPackageIdentifier);
}

TEST(MacLayout, InstalledExecutableIsInsideTheInstalledBundle) {
    EXPECT_EQ(BundlePathFromExecutable(layout::kServerExecutable), layout::kServerBundle);
    EXPECT_EQ(BundleExecutablePath(layout::kServerBundle), layout::kServerExecutable);
}

struct THome {
    const char* Name;
    std::string Path;
    friend void PrintTo(const THome& c, std::ostream* os) { *os << c.Name; }
};

class LoginItemOfHome : public testing::TestWithParam<THome> {};

TEST_P(LoginItemOfHome, UninstallerRemovesTheFileTheServerWrites) {
    const std::string& home = GetParam().Path;
    EXPECT_EQ(LaunchAgentPath(home), JoinPath(home, kMacLoginItemFile));
}

INSTANTIATE_TEST_SUITE_P(Homes, LoginItemOfHome,
                         testing::Values(THome{"Plain", "/Users/ann"}, THome{"TrailingSlash", "/Users/ann/"},
                                         THome{"Apostrophe", "/Users/O'Neil"}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(MacLayout, LoginItemLabelIsTheBundleIdentifier) {
    // The agent's AssociatedBundleIdentifiers names the application by this identifier.
    EXPECT_EQ(kLoginItemLabel, layout::kBundleIdentifier);
    EXPECT_EQ(kMacLoginItemLabel, layout::kBundleIdentifier);
    EXPECT_NE(layout::kUninstallerIdentifier, layout::kBundleIdentifier);
}

struct TCommandLine {
    const char* Name;
    std::string Line;
    bool Matches;
    friend void PrintTo(const TCommandLine& c, std::ostream* os) { *os << c.Name; }
};

class ServerProcessPattern : public testing::TestWithParam<TCommandLine> {};

// pkill -f matches the pattern against the whole command line, arguments joined by spaces.
TEST_P(ServerProcessPattern, StopsTheInstalledServerAndNothingElse) {
    const std::regex pattern(std::string(kMacServerProcessPattern), std::regex::extended);
    EXPECT_EQ(std::regex_search(GetParam().Line, pattern), GetParam().Matches) << GetParam().Line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServerProcessPattern,
    testing::Values(
        TCommandLine{"Installed", std::string(layout::kServerExecutable), true},
        TCommandLine{"StartedByTheLoginItem",
                     BundleExecutablePath(layout::kServerBundle) + " " + std::string(kAutostartOption), true},
        TCommandLine{"Uninstaller",
                     std::string(layout::kUninstallerBundle) + "/Contents/MacOS/Quorvane Server Uninstaller",
                     false},
        TCommandLine{"LongerPath", std::string(layout::kServerExecutable) + "Helper", false},
        TCommandLine{"CopyElsewhere",
                     "/Users/ann/Applications/Quorvane_Server.app/Contents/MacOS/Quorvane_Server", false}),
    [](const auto& test) { return std::string(test.param.Name); });

// ---- the bundles' Info.plist ----

std::string ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The string value that follows <key>key</key>; empty when the key or its string is missing.
std::string PlistString(const std::string& plist, const std::string& key) {
    const std::string keyElement = "<key>" + key + "</key>";
    const std::size_t at = plist.find(keyElement);
    if (at == std::string::npos) {
        return {};
    }
    std::size_t value = at + keyElement.size();
    while (value < plist.size() && (plist[value] == ' ' || plist[value] == '\n')) {
        ++value;
    }
    const std::string open = "<string>";
    if (plist.compare(value, open.size(), open) != 0) {
        return {};
    }
    value += open.size();
    const std::size_t end = plist.find("</string>", value);
    return end == std::string::npos ? std::string() : plist.substr(value, end - value);
}

std::string LastComponent(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

TEST(MacInfoPlist, ServerBundleIsWhatTheLoginItemAndTheShellExpect) {
    const std::string plist = ReadFile(QV_SERVER_INFO_PLIST);
    EXPECT_EQ(PlistString(plist, "CFBundleIdentifier"), kLoginItemLabel);
    // The login item starts "<bundle>/Contents/MacOS/Quorvane_Server" by this fixed name.
    EXPECT_EQ(PlistString(plist, "CFBundleExecutable"), kBundleExecutableName);
    EXPECT_EQ(PlistString(plist, "CFBundleExecutable") + ".app", LastComponent(layout::kServerBundle));
    EXPECT_EQ(PlistString(plist, "CFBundleIconFile") + ".icns", layout::kIconFile);
    EXPECT_EQ(PlistString(plist, "CFBundleShortVersionString"), layout::kVersion);
    EXPECT_EQ(PlistString(plist, "CFBundlePackageType"), "APPL");
    EXPECT_NE(PlistString(plist, "LSMinimumSystemVersion"), "");
    EXPECT_NE(plist.find("<key>NSHighResolutionCapable</key>\n  <true/>"), std::string::npos);
}

TEST(MacInfoPlist, UninstallerBundleHasItsOwnIdentity) {
    const std::string plist = ReadFile(QV_UNINSTALLER_INFO_PLIST);
    EXPECT_EQ(PlistString(plist, "CFBundleIdentifier"), layout::kUninstallerIdentifier);
    EXPECT_EQ(PlistString(plist, "CFBundleExecutable") + ".app", LastComponent(kMacUninstallerBundle));
    EXPECT_EQ(PlistString(plist, "CFBundleIconFile") + ".icns", layout::kIconFile);
    EXPECT_EQ(PlistString(plist, "CFBundleShortVersionString"), layout::kVersion);
}

} // namespace
} // namespace qv

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "uLocalization.h"
#include "uPlatformInput.h"

namespace qv {
namespace {

// The session variables of one case, put back afterwards.
class TSessionVariables {
public:
    TSessionVariables(const char* sessionType, const char* waylandDisplay) {
        Save("XDG_SESSION_TYPE", sessionType);
        Save("WAYLAND_DISPLAY", waylandDisplay);
        // No desktop portal either: the session bus of the machine the test runs on may have one.
        Save("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-qv-folder/bus");
    }
    ~TSessionVariables() {
        for (const auto& [name, value] : FSaved) {
            value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str() + 1, 1);
        }
    }

private:
    void Save(const char* name, const char* value) {
        const char* old = std::getenv(name);
        FSaved.emplace_back(name, old != nullptr ? std::string("=") + old : std::string());
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    std::vector<std::pair<std::string, std::string>> FSaved; // "" unset, "=value" set
};

// The choice made at run time, as far as it can be made without a compositor: an X11 session keeps
// XTest and says so; a Wayland session whose compositor cannot be reached has no Wayland route, and
// the line and the hint say that pastes reach X11 windows only instead of "run an X11 session".
TEST(DefaultChoiceTest, X11SessionNamesXTest) {
    SetCurrentLanguage(alEnglish);
    TSessionVariables session("x11", nullptr);
    const std::unique_ptr<TPlatformInput> input = CreateDefaultPlatformInput();
    EXPECT_EQ(input->RouteLogLine(), LocalizedText(ltRouteX11));
    EXPECT_EQ(input->PlatformInputHint(), LocalizedText(ltHintX11));
}

TEST(DefaultChoiceTest, UnreachableWaylandFallsBackHonestly) {
    SetCurrentLanguage(alEnglish);
    TSessionVariables session("wayland", "/nonexistent-qv-folder/wayland-0");
    const std::unique_ptr<TPlatformInput> input = CreateDefaultPlatformInput(std::chrono::milliseconds(100));
    EXPECT_EQ(input->RouteLogLine(), LocalizedText(ltRouteWaylandNone));
    EXPECT_EQ(input->PlatformInputHint(), LocalizedText(ltHintWaylandNoRoute));
    EXPECT_EQ(input->PlatformInputHint().find("X11 session"), std::string::npos);
}

} // namespace
} // namespace qv

#include "uPlatformInput.h"

#ifdef __APPLE__
#include "macos/uMacPlatformInput.h"
#else
#include <cstdlib>

#include "uForwardingPlatformInput.h"
#include "uLocalization.h"
#include "uWaylandLogic.h"
#include "uX11InputLogic.h"
#include "wayland/uWaylandPlatformInput.h"
#include "x11/uX11PlatformInput.h"
#endif

namespace qv {

#ifndef __APPLE__
namespace {

// The X11 backend with the line that names its route, and in a Wayland session without a Wayland
// route the hint that says what reaches where and what to do (not "run an X11 session").
class TRoutedX11Input final : public TForwardingPlatformInput {
public:
    TRoutedX11Input(std::unique_ptr<TPlatformInput> inner, std::string routeLine, bool onWayland)
        : FInner(std::move(inner)), FRouteLine(std::move(routeLine)), FOnWayland(onWayland) {}

    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override {
        const bool ok = FInner->CheckAccessibilityPermission(prompt, hint);
        if (!ok && FOnWayland) {
            hint = LocalizedText(ltHintWaylandNoRoute);
        }
        return ok;
    }
    std::string PlatformInputHint() override {
        return FOnWayland ? LocalizedText(ltHintWaylandNoRoute) : FInner->PlatformInputHint();
    }
    std::string RouteLogLine() override { return FRouteLine; }

private:
    TPlatformInput& Inner() override { return *FInner; }
    const TPlatformInput& Inner() const override { return *FInner; }

    std::unique_ptr<TPlatformInput> FInner;
    std::string FRouteLine;
    bool FOnWayland;
};

} // namespace
#endif

std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput() {
    return CreateDefaultPlatformInput(std::chrono::milliseconds(500));
}

std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput(std::chrono::milliseconds fetchLimit) {
#ifdef __APPLE__
    return std::make_unique<TMacPlatformInput>(fetchLimit);
#else
    TX11PlatformInput::TOptions x11Options;
    x11Options.FetchLimit = fetchLimit;
    if (!IsWaylandSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))) {
        return std::make_unique<TRoutedX11Input>(std::make_unique<TX11PlatformInput>(x11Options),
                                                 PasteRouteLogLine(TPasteRoute::prX11, false), false);
    }
    TWaylandPlatformInput::TOptions options;
    options.FetchLimit = fetchLimit;
    TPasteRoute route = TPasteRoute::prWaylandPortal;
    if (auto wayland = CreateWaylandPlatformInput(options, route)) {
        return wayland;
    }
    // No Wayland route in this build for this compositor: XTest still reaches XWayland windows.
    return std::make_unique<TRoutedX11Input>(std::make_unique<TX11PlatformInput>(x11Options),
                                             PasteRouteLogLine(route, false), true);
#endif
}

} // namespace qv

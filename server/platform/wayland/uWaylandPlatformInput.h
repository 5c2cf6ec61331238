// The Wayland backend: one clipboard owner and one key sender (uWaylandRoute.h), composed into a
// paste. The clipboard is ours until another program takes it; the paste is Control_L+v by keysym;
// Return or Tab follows only once the focused application fetched the text after the paste keys
// (its request for our data reaches us as the source's `send`). A target that never fetches (a
// read-only field, a terminal that pastes on Ctrl+Shift+V) gets no submit key and the scan fails,
// with the text left on the clipboard for a paste by hand.
//
// Where the halves come from: data control with a virtual keyboard (wlroots) or with KWin's fake
// input share one connection of ours (TWaylandLink); the RemoteDesktop portal brings its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "uPlatformInput.h"
#include "uWaylandLogic.h"
#include "wayland/uWaylandRoute.h"

namespace qv {

class TWaylandConnection;

// Our connection to the compositor, shared by the clipboard owner and the key sender of a route.
// When it fails (the compositor closed it, a protocol error), the operation at hand fails with a
// localized error and the connection is dropped; the next scan connects again.
class TWaylandLink {
public:
    // `connection` (may be null) is the one the route was chosen on, so the keyboard it set up is
    // the one the first paste types on.
    TWaylandLink(TPasteRoute route, std::unique_ptr<TWaylandConnection> connection);
    ~TWaylandLink();

    // The healthy connection, connecting (and setting up the keys) when there is none; null with a
    // localized error.
    TWaylandConnection* Get(std::string& error);
    // The connection as it is, without connecting: null when there is none or it failed.
    TWaylandConnection* Current();

private:
    TPasteRoute FRoute;
    std::unique_ptr<TWaylandConnection> FConnection;
};

// The clipboard through data control.
class TDataControlClipboard final : public TWaylandClipboardOwner {
public:
    explicit TDataControlClipboard(std::shared_ptr<TWaylandLink> link);
    [[nodiscard]] bool Offer(const std::string& text, std::string& error) override;
    void ArmFetchWatch() override;
    bool WaitForFetch(std::chrono::milliseconds limit) override;

private:
    std::shared_ptr<TWaylandLink> FLink;
};

// The keys through the link's keyboard: the virtual keyboard or fake input, as the route set up.
class TLinkKeySender final : public TWaylandKeySender {
public:
    explicit TLinkKeySender(std::shared_ptr<TWaylandLink> link);
    [[nodiscard]] bool Ready(std::string& reason) override;
    bool SendKeysym(std::uint32_t keysym, bool down) override;
    bool TypeKeysyms(const std::vector<std::uint32_t>& keysyms, std::optional<std::size_t>& refused) override;

private:
    std::shared_ptr<TWaylandLink> FLink;
};

class TWaylandPlatformInput final : public TPlatformInput {
public:
    struct TOptions {
        // How long the submit key waits for the focused application to fetch the text after the
        // paste keys. On sway the fetch comes within milliseconds (bench/README.md); a busy target
        // may take longer. A target that never fetches costs this much per scan, and then the scan fails.
        std::chrono::milliseconds FetchLimit{500};
    };

    TWaylandPlatformInput(TPasteRoute route, std::unique_ptr<TWaylandClipboardOwner> owner,
                          std::unique_ptr<TWaylandKeySender> sender, TOptions options);
    ~TWaylandPlatformInput() override;

    [[nodiscard]] bool SetClipboardText(const std::string& text, std::string& error) override;
    [[nodiscard]] bool PasteAndSubmit(const std::string& submitAction, std::string& error) override;
    // Each character by its keysym through the key sender (uWaylandKeymap.h: KeysForText), then
    // Return or Tab. No fetch to wait for: the keys are the text.
    [[nodiscard]] bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                                     std::string& error) override;
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override;
    std::string PlatformInputHint() override;
    TPasteOutcome LastPasteOutcome() const override { return FLastOutcome; }
    std::string RouteLogLine() override;

private:
    TPasteRoute FRoute;
    std::unique_ptr<TWaylandClipboardOwner> FOwner;
    std::unique_ptr<TWaylandKeySender> FSender;
    TOptions FOptions;
    TPasteOutcome FLastOutcome;
};

// The backend for a Wayland session: connects, chooses the route from what the compositor offers
// and builds it. Null when no Wayland route is available (the caller falls back to X11), with
// `route` set to the route that was chosen.
std::unique_ptr<TPlatformInput> CreateWaylandPlatformInput(TWaylandPlatformInput::TOptions options,
                                                           TPasteRoute& route);

// The RemoteDesktop portal route, built where the portal is supported; null when this build has
// none (uWaylandPortalRoute.cpp).
std::unique_ptr<TPlatformInput> CreatePortalPlatformInput(TWaylandPlatformInput::TOptions options);

} // namespace qv

// Plain decisions of the Wayland paste routes, free of Qt, libwayland and xkbcommon so that they are
// tested without a compositor: which route serves pastes for what the session offers, the text the
// log says about it, and the MIME types our clipboard offers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qv {

// How pastes reach the focused application.
enum class TPasteRoute : unsigned char {
    prX11,            // an X11 session: the clipboard through Qt, the keys through XTest
    prWaylandWlroots, // data control + zwp_virtual_keyboard_v1 (sway, Hyprland, labwc, river)
    prWaylandKde,     // data control + org_kde_kwin_fake_input (KWin)
    prWaylandPortal,  // anything else on Wayland: the RemoteDesktop portal
};

// The globals of the compositor that the routes need, as the registry announced them.
struct TWaylandOffer {
    bool Connected = false;        // our own connection to WAYLAND_DISPLAY succeeded
    bool Seat = false;             // wl_seat
    bool ExtDataControl = false;   // ext_data_control_manager_v1
    bool WlrDataControl = false;   // zwlr_data_control_manager_v1
    bool VirtualKeyboard = false;  // zwp_virtual_keyboard_manager_v1
    unsigned FakeInputVersion = 0; // org_kde_kwin_fake_input; keys need version 4
};

// The first fake-input version that carries keyboard_key.
inline constexpr unsigned kFakeInputKeyboardVersion = 4;

// The route for a session. In a Wayland session a data-control clipboard with a virtual keyboard
// wins over one with fake input (a compositor that offers both is a wlroots one that takes the
// standard protocol); without a seat or without data control every Wayland session falls to the
// portal. An X11 session keeps XTest whatever a stray WAYLAND_DISPLAY would offer.
TPasteRoute ChoosePasteRoute(bool waylandSession, const TWaylandOffer& offer);

// The data-control manager the clipboard uses: the standard one where the compositor has it.
enum class TDataControlKind : unsigned char { dcNone, dcExt, dcWlr };
TDataControlKind ChooseDataControl(const TWaylandOffer& offer);

// The one start-up log line that names the route and why, in the current language.
std::string PasteRouteLogLine(TPasteRoute route, bool portalBuilt);

// What our data source offers: the MIME type of UTF-8 text first, then the names X11 programs behind
// XWayland and older toolkits ask for. Every one is served the same UTF-8 bytes.
inline constexpr std::array<std::string_view, 5> kClipboardMimeTypes = {
    "text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"};

// Whether a request for `mimeType` is one we answer with the text.
bool IsOfferedMimeType(std::string_view mimeType);

// The mark that asks clipboard managers not to record the scan (KDE's Klipper and others honour
// it): one more type on our source, answered with kPasswordManagerHintValue. A request for it is a
// clipboard manager looking, never the target fetching the text.
inline constexpr std::string_view kPasswordManagerHintType = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordManagerHintValue = "secret";

} // namespace qv

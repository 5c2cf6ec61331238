// The backend's own Wayland connection: whatever platform plugin Qt chose for the window, pastes go
// through a connection to WAYLAND_DISPLAY of ours, since Qt 6.4 cannot own the Wayland clipboard from
// a window without focus (it sends set_selection with serial 0, which compositors reject, while
// QClipboard reports success).
//
// Events are dispatched on the main thread: by a QSocketNotifier on the display's fd between
// pastes, so that our data source keeps serving a paste by hand long after the scan, and by a
// bounded poll loop while a paste waits for the target's fetch. Nothing here blocks without a
// bound: a compositor that stops answering costs a paste, never the server.
//
// The clipboard goes through data control (ext_data_control_manager_v1 where offered, else
// zwlr_data_control_manager_v1: the same requests and events under two names, so one code path with
// the interface chosen at bind time). The keys go through one long-lived zwp_virtual_keyboard_v1 with
// a keymap we own (wlroots), or KWin's org_kde_kwin_fake_input, whose keys KWin interprets with the
// seat's keymap, which reaches us on a wl_keyboard of our own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uWaylandLogic.h"

namespace qv {

class TWaylandConnectionImpl;

class TWaylandConnection {
public:
    // Connects to WAYLAND_DISPLAY and reads the registry; null with an English reason on failure.
    static std::unique_ptr<TWaylandConnection> Open(std::string& reason);
    ~TWaylandConnection();
    TWaylandConnection(const TWaylandConnection&) = delete;
    TWaylandConnection& operator=(const TWaylandConnection&) = delete;

    const TWaylandOffer& Offer() const;

    // Sets up the keys of the route (the virtual keyboard with our keymap, or fake input with the
    // seat's keymap) and makes a round trip, so that the first paste is not typed into a keyboard
    // the compositor has not set up yet. False with an English reason.
    [[nodiscard]] bool PrepareKeys(TPasteRoute route, std::string& reason);

    // False once the compositor closed the connection or reported a protocol error; Failure() then
    // says what happened (English). A failed connection is only good for being dropped.
    bool Healthy() const;
    std::string Failure() const;

    // The clipboard: a new data source with `text`, set as the selection. False when the connection
    // failed or the compositor refused.
    bool Offer(const std::string& text);
    void ArmFetchWatch();
    bool WaitForFetch(std::chrono::milliseconds limit);
    // Whether our source is still the selection (no other program took the clipboard since).
    bool OwnsSelection() const;

    // The keys: whether they can go out, and one key by keysym.
    bool KeysReady() const;
    bool SendKeysym(std::uint32_t keysym, bool down);
    // Types the keysyms in turn (TWaylandKeySender::TypeKeysyms). On the virtual keyboard every
    // keysym can be typed: the ones our keymap lacks are put on its spare keys in a keymap uploaded
    // for them (a long text in several), and our keymap is uploaded again after, also when a key
    // failed. Fake input types with the seat's keymap, holding its Shift or AltGr for a higher level,
    // and refuses a text with a keysym that keymap lacks before sending any key.
    bool TypeKeysyms(const std::vector<std::uint32_t>& keysyms, std::optional<std::size_t>& refused);

    // Requests served so far (for tests and the log): every `send` answered.
    int Fetches() const;

private:
    explicit TWaylandConnection(std::unique_ptr<TWaylandConnectionImpl> impl);
    std::unique_ptr<TWaylandConnectionImpl> FImpl;
};

} // namespace qv

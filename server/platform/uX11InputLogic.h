// Plain decisions of the X11 backend, kept free of Xlib so that they are tested without a display:
// which held modifier keys to release around the synthesised strokes and how to put them back,
// whether the session is Wayland, and whether a clipboard request is the target's fetch.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Key state as XQueryKeymap and XQueryDeviceState report it: bit (keycode % 8) of byte
// (keycode / 8) is set while the key is down. Keycodes are 8..255.
using TX11Keymap = std::array<std::uint8_t, 32>;

bool X11KeyIsDown(const TX11Keymap& keymap, unsigned keycode);
void SetX11KeyDown(TX11Keymap& keymap, unsigned keycode, bool down);

// Keys that the XTEST device holds while the server's combined (core) state says they are up. They
// are left over when a user let go of a key that a synthetic press had restored; a later XTest
// press of such a key counts as a repeat and does not reach the combined state, so Ctrl+V would
// type a plain "v". Releasing them through XTest clears them without any visible event.
std::vector<unsigned> StaleXTestKeys(const TX11Keymap& coreKeys, const TX11Keymap& xtestKeys);

// Modifier keys that are down in the core state and must be released so that Ctrl+V, Return and
// Tab reach the target without them. `modifierKeycodes` holds every keycode of the modifier
// mapping (all eight rows, zeros ignored); `lockKeycodes` those whose key is a lock (Caps Lock,
// Num Lock, Shift Lock, Scroll Lock): a lock toggles on press, so it is never released and pressed
// again. Sorted, without repeats.
std::vector<unsigned> HeldModifierKeys(const TX11Keymap& coreKeys,
                                       const std::vector<unsigned>& modifierKeycodes,
                                       const std::vector<unsigned>& lockKeycodes);

// The key state of one keyboard device (an XInput slave) that is not the XTEST device.
struct TX11DeviceKeys {
    unsigned long DeviceId = 0;
    TX11Keymap Keys{};
};

inline constexpr unsigned long kX11CoreXTest = 0; // restore through the core XTest device

struct TX11KeyRestore {
    unsigned Keycode = 0;
    unsigned long DeviceId = kX11CoreXTest; // a physical device id, or kX11CoreXTest

    bool operator==(const TX11KeyRestore&) const = default;
};

// How to put back the modifier keys released before the strokes. The core state now says they are
// up; the physical devices still tell what the user holds, because an XTest release changes only
// the core state.
// - A key some physical keyboard still holds is restored from that keyboard (the backend sends a
//   release and a press as if from that device), so the user's own release later clears it for
//   good. A core XTest press would instead leave the XTEST device holding the key after the user
//   lets go (see StaleXTestKeys).
// - A key only the XTEST device held before (another program's synthetic press) is pressed again
//   through XTest, as it was.
// - A key nobody holds any more (the user let go meanwhile) stays up.
// Without device states (no XInput extension: `devicesKnown` false) every released key is pressed
// again through XTest, the best guess available.
std::vector<TX11KeyRestore> PlanModifierRestore(const std::vector<unsigned>& releasedKeys,
                                                const TX11Keymap& xtestKeysBefore,
                                                const std::vector<TX11DeviceKeys>& physicalKeysNow,
                                                bool devicesKnown);

// A Wayland session: XDG_SESSION_TYPE is "wayland" (ASCII case ignored) or WAYLAND_DISPLAY is set
// and not empty. XTest then reaches only X11 (XWayland) windows.
bool IsWaylandSession(const char* xdgSessionType, const char* waylandDisplay);

// The note, in the current language, added to the X11 hint and errors in a Wayland session.
std::string WaylandSessionNote();

// X resource ids carry their client in the bits above the resource id mask, which every client of
// a server shares (0x1fffff on Xorg).
bool SameX11Client(std::uint32_t windowA, std::uint32_t windowB, std::uint32_t resourceIdMask);

inline constexpr std::uint32_t kX11NoFocus = 0;     // None
inline constexpr std::uint32_t kX11PointerRoot = 1; // PointerRoot

// Whether a request for our clipboard is the paste of the focused application. A request for
// TARGETS, TIMESTAMP or SAVE_TARGETS (`metaTarget`) only asks what is offered. The requestor must
// belong to the client that owns the focus window or one of its children (`focusWindows`: the
// focus window and its children; a reparenting window manager may focus its frame); with no focus
// window (None, PointerRoot, or none known) any client's data request counts. This keeps a
// clipboard manager that copies each new clipboard from being taken for the target.
bool IsTargetFetch(std::uint32_t requestor, bool metaTarget, const std::vector<std::uint32_t>& focusWindows,
                   std::uint32_t resourceIdMask);

// The class part of a WM_CLASS property's value ("instance\0class\0"): the application's name as
// the user's rules and the terminal table know it ("XTerm", "Gnome-terminal"). A value that holds
// only the instance part (no NUL inside) gives that part, so a client that forgot the class is
// still named; empty when there is neither.
std::string WmClassName(std::string_view wmClass);

// Whether a format the clipboard lists is one of its real contents, to be read and put back.
// Formats the toolkit makes up for its own use (Qt's "application/x-qt-..." names) and the
// selection protocol's own targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE,
// INSERT_SELECTION, INSERT_PROPERTY) are not: putting one back as data would answer the protocol
// request with bytes.
bool IsClipboardContentFormat(std::string_view format);

} // namespace qv

#include "uX11InputLogic.h"

#include <algorithm>

#include "uLocalization.h"
#include "uText.h"

namespace qv {

// Keycode 37 is bit 5 of byte 4. A keycode of 256 or more reads as up instead of indexing past the
// array.
bool X11KeyIsDown(const TX11Keymap& keymap, unsigned keycode) {
    if (keycode >= keymap.size() * 8) {
        return false;
    }
    return (keymap[keycode / 8] >> (keycode % 8)) & 1U;
}

void SetX11KeyDown(TX11Keymap& keymap, unsigned keycode, bool down) {
    if (keycode >= keymap.size() * 8) {
        return;
    }
    const auto bit = static_cast<std::uint8_t>(1U << (keycode % 8));
    if (down) {
        keymap[keycode / 8] = static_cast<std::uint8_t>(keymap[keycode / 8] | bit);
    } else {
        // ~bit is widened to int with its high bits set; the cast keeps the low byte, so the other
        // seven keys stay as they were.
        keymap[keycode / 8] = static_cast<std::uint8_t>(keymap[keycode / 8] & ~bit);
    }
}

std::vector<unsigned> StaleXTestKeys(const TX11Keymap& coreKeys, const TX11Keymap& xtestKeys) {
    std::vector<unsigned> stale;
    for (unsigned keycode = 8; keycode < coreKeys.size() * 8; ++keycode) {
        if (X11KeyIsDown(xtestKeys, keycode) && !X11KeyIsDown(coreKeys, keycode)) {
            stale.push_back(keycode);
        }
    }
    return stale;
}

std::vector<unsigned> HeldModifierKeys(const TX11Keymap& coreKeys,
                                       const std::vector<unsigned>& modifierKeycodes,
                                       const std::vector<unsigned>& lockKeycodes) {
    std::vector<unsigned> held;
    for (const unsigned keycode : modifierKeycodes) {
        if (keycode == 0 || !X11KeyIsDown(coreKeys, keycode)) {
            continue;
        }
        if (std::find(lockKeycodes.begin(), lockKeycodes.end(), keycode) != lockKeycodes.end()) {
            continue;
        }
        held.push_back(keycode);
    }
    // A keycode may stand in several modifier rows, and unique drops only adjacent repeats, so the
    // sort must come first: {64, 37, 64} becomes {37, 64}.
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

std::vector<TX11KeyRestore> PlanModifierRestore(const std::vector<unsigned>& releasedKeys,
                                                const TX11Keymap& xtestKeysBefore,
                                                const std::vector<TX11DeviceKeys>& physicalKeysNow,
                                                bool devicesKnown) {
    std::vector<TX11KeyRestore> plan;
    for (const unsigned keycode : releasedKeys) {
        if (!devicesKnown) {
            plan.push_back({keycode, kX11CoreXTest});
            continue;
        }
        // Physical keyboards are asked before the XTEST snapshot, and the first holder wins, so a
        // key held on two keyboards still gets one entry.
        const auto holder =
            std::find_if(physicalKeysNow.begin(), physicalKeysNow.end(),
                         [&](const TX11DeviceKeys& d) { return X11KeyIsDown(d.Keys, keycode); });
        if (holder != physicalKeysNow.end()) {
            plan.push_back({keycode, holder->DeviceId});
        } else if (X11KeyIsDown(xtestKeysBefore, keycode)) {
            plan.push_back({keycode, kX11CoreXTest});
        }
    }
    return plan;
}

bool IsWaylandSession(const char* xdgSessionType, const char* waylandDisplay) {
    if (xdgSessionType != nullptr && AsciiEqualsIgnoreCase(xdgSessionType, "wayland")) {
        return true;
    }
    // Reached for any other session type too: "x11" with a non-empty WAYLAND_DISPLAY still counts
    // as Wayland.
    return waylandDisplay != nullptr && waylandDisplay[0] != '\0';
}

std::string WaylandSessionNote() {
    return LocalizedText(ltNoteWaylandSession);
}

bool SameX11Client(std::uint32_t windowA, std::uint32_t windowB, std::uint32_t resourceIdMask) {
    // With mask 0x1fffff, 0x2600007 and 0x2600010 both reduce to 0x2600000 and match; 0x2800007
    // does not.
    return (windowA & ~resourceIdMask) == (windowB & ~resourceIdMask);
}

bool IsTargetFetch(std::uint32_t requestor, bool metaTarget, const std::vector<std::uint32_t>& focusWindows,
                   std::uint32_t resourceIdMask) {
    if (metaTarget) {
        return false;
    }
    bool anyFocus = false;
    for (const std::uint32_t window : focusWindows) {
        if (window == kX11NoFocus || window == kX11PointerRoot) {
            continue;
        }
        anyFocus = true;
        if (SameX11Client(requestor, window, resourceIdMask)) {
            return true;
        }
    }
    // A list of only None and PointerRoot accepts the request like an empty one; one real window
    // without a match refuses it.
    return !anyFocus;
}

std::string WmClassName(std::string_view wmClass) {
    const std::size_t end = wmClass.find('\0');
    if (end == std::string_view::npos) {
        return std::string(wmClass);
    }
    std::string_view rest = wmClass.substr(end + 1);
    rest = rest.substr(0, rest.find('\0'));
    return std::string(rest.empty() ? wmClass.substr(0, end) : rest);
}

bool IsClipboardContentFormat(std::string_view format) {
    if (format.empty() || format.starts_with("application/x-qt-")) {
        return false;
    }
    for (const std::string_view protocol : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                            "INSERT_SELECTION", "INSERT_PROPERTY"}) {
        if (format == protocol) {
            return false;
        }
    }
    return true;
}

} // namespace qv

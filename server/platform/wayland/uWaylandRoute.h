// The two halves of a paste on Wayland, each with more than one implementation: the clipboard we own
// (data control on wlroots and KWin, XWayland's X11 CLIPBOARD where only the portal serves the keys)
// and the keys (a virtual keyboard, KWin's fake input, the RemoteDesktop portal). Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Key strokes into the focused application, named by keysym (xkbcommon's XKB_KEY_*), so that the
// user's keyboard layout does not matter.
class TWaylandKeySender {
public:
    virtual ~TWaylandKeySender() = default;
    // False, with a localized reason, when keys cannot go out now (no permission yet, connection lost).
    [[nodiscard]] virtual bool Ready(std::string& reason) = 0;
    // Presses (down) or releases one key.
    virtual bool SendKeysym(std::uint32_t keysym, bool down) = 0;
    // Types the keysyms in turn, each pressed and released. False when a key did not go out, or
    // when one of them cannot be typed on this sender at all: then no key was sent and `refused`
    // holds the index of the first such keysym. The default sends each through SendKeysym, for a
    // sender that can press any keysym as it is.
    virtual bool TypeKeysyms(const std::vector<std::uint32_t>& keysyms, std::optional<std::size_t>& refused) {
        refused.reset();
        for (const std::uint32_t keysym : keysyms) {
            const bool pressed = SendKeysym(keysym, true);
            // Released even when the press failed, so that no key stays held.
            if (!SendKeysym(keysym, false) || !pressed) {
                return false;
            }
        }
        return true;
    }
};

// The clipboard the target reads, owned by us, with proof that the target fetched it.
class TWaylandClipboardOwner {
public:
    virtual ~TWaylandClipboardOwner() = default;
    // Puts the text on the clipboard; it is served (also to a later paste by hand) until another
    // program takes the clipboard. False with a localized error.
    [[nodiscard]] virtual bool Offer(const std::string& text, std::string& error) = 0;
    // Forgets the fetches seen so far: only a fetch after this call counts, since a compositor or a
    // clipboard manager may read every new owner at once.
    virtual void ArmFetchWatch() = 0;
    // Serves requests until a fetch after ArmFetchWatch has been answered, or `limit` has passed.
    // True when the text was fetched.
    virtual bool WaitForFetch(std::chrono::milliseconds limit) = 0;
};

} // namespace qv

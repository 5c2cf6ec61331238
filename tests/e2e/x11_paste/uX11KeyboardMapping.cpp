#include "uX11KeyboardMapping.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace qv::test {

std::string MappingDifference(const TX11MappingDump& before, const TX11MappingDump& after) {
    if (before.MinKeycode != after.MinKeycode || before.MaxKeycode != after.MaxKeycode ||
        before.KeysymsPerKeycode != after.KeysymsPerKeycode) {
        return "key codes " + std::to_string(before.MinKeycode) + "-" + std::to_string(before.MaxKeycode) +
               " x" + std::to_string(before.KeysymsPerKeycode) + " became " +
               std::to_string(after.MinKeycode) + "-" + std::to_string(after.MaxKeycode) + " x" +
               std::to_string(after.KeysymsPerKeycode);
    }
    std::string out;
    const auto per = static_cast<std::size_t>(before.KeysymsPerKeycode);
    for (std::size_t i = 0; i < before.Keysyms.size() && i < after.Keysyms.size(); ++i) {
        if (before.Keysyms[i] != after.Keysyms[i]) {
            out += " code " + std::to_string(static_cast<std::size_t>(before.MinKeycode) + i / per) +
                   " column " + std::to_string(i % per) + ": " + std::to_string(before.Keysyms[i]) + " -> " +
                   std::to_string(after.Keysyms[i]) + ";";
        }
    }
    if (before.ModifierKeycodes != after.ModifierKeycodes) {
        out += " the modifier mapping changed";
    }
    return out;
}

TX11MappingProbe::~TX11MappingProbe() {
    Close();
}

void TX11MappingProbe::Close() {
    if (FDisplay != nullptr) {
        XCloseDisplay(FDisplay);
        FDisplay = nullptr;
    }
}

bool TX11MappingProbe::Open(const std::string& display, std::string& error) {
    FDisplay = XOpenDisplay(display.c_str());
    if (FDisplay == nullptr) {
        error = "cannot open " + display;
        return false;
    }
    return true;
}

TX11MappingDump TX11MappingProbe::Dump() {
    TX11MappingDump dump;
    XDisplayKeycodes(FDisplay, &dump.MinKeycode, &dump.MaxKeycode);
    const int count = dump.MaxKeycode - dump.MinKeycode + 1;
    if (KeySym* syms = XGetKeyboardMapping(FDisplay, static_cast<KeyCode>(dump.MinKeycode), count,
                                           &dump.KeysymsPerKeycode)) {
        dump.Keysyms.assign(syms, syms + count * dump.KeysymsPerKeycode);
        XFree(syms);
    }
    if (XModifierKeymap* map = XGetModifierMapping(FDisplay)) {
        dump.ModifierKeycodes.assign(map->modifiermap, map->modifiermap + 8 * map->max_keypermod);
        XFreeModifiermap(map);
    }
    return dump;
}

std::vector<unsigned> TX11MappingProbe::SpareKeycodes() {
    const TX11MappingDump dump = Dump();
    std::vector<unsigned> spare;
    const auto per = static_cast<std::size_t>(dump.KeysymsPerKeycode);
    for (std::size_t code = 0; per > 0 && code * per < dump.Keysyms.size(); ++code) {
        bool empty = true;
        for (std::size_t i = 0; i < per; ++i) {
            empty = empty && dump.Keysyms[code * per + i] == NoSymbol;
        }
        if (empty) {
            spare.push_back(static_cast<unsigned>(dump.MinKeycode) + static_cast<unsigned>(code));
        }
    }
    return spare;
}

bool TX11MappingProbe::MapKeycodes(const std::vector<unsigned>& keycodes, unsigned long keysym) {
    for (const unsigned keycode : keycodes) {
        KeySym sym = keysym;
        XChangeKeyboardMapping(FDisplay, static_cast<int>(keycode), 1, &sym, 1);
    }
    XSync(FDisplay, False);
    return true;
}

bool TX11MappingProbe::Remap(unsigned long now, unsigned long lower, unsigned long upper) {
    XSync(FDisplay, False);
    XEvent event;
    while (XPending(FDisplay) > 0) { // the cache of key codes follows the server's changes
        XNextEvent(FDisplay, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
    const KeyCode keycode = XKeysymToKeycode(FDisplay, now);
    if (keycode == 0) {
        return false;
    }
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(FDisplay, keycode, 2, syms, 1);
    XSync(FDisplay, False);
    return true;
}

bool TX11MappingProbe::CapsLocked() {
    XkbStateRec state{};
    return XkbGetState(FDisplay, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
}

bool TX11MappingProbe::LockCaps(bool locked) {
    const bool sent = XkbLockModifiers(FDisplay, XkbUseCoreKbd, LockMask, locked ? LockMask : 0) != 0;
    XSync(FDisplay, False);
    return sent;
}

} // namespace qv::test

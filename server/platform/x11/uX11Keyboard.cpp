#include "uX11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

#include "uX11ErrorTrap.h"
#include "uX11InputLogic.h"
#include "uX11XTestDisplay.h"

namespace qv {
namespace {

bool IsLockKeysym(KeySym keysym) {
    return keysym == XK_Caps_Lock || keysym == XK_Shift_Lock || keysym == XK_Num_Lock ||
           keysym == XK_Scroll_Lock || keysym == XK_Kana_Lock;
}

TX11Keymap ToKeymap(const char* bits, std::size_t size) {
    TX11Keymap keymap{};
    std::memcpy(keymap.data(), bits, size < keymap.size() ? size : keymap.size());
    return keymap;
}

} // namespace

std::string X11DisplayName(void* xlibDisplay) {
    if (xlibDisplay == nullptr) {
        return {};
    }
    const char* name = DisplayString(static_cast<Display*>(xlibDisplay));
    return name != nullptr ? name : "";
}

namespace {

struct TKeyboardDevice {
    XID Id = 0;
    std::string Name;
    bool operator==(const TKeyboardDevice&) const = default;
};

} // namespace

struct TX11Keyboard::TState {
    int Errors = 0;
    bool XInputChecked = false;
    bool XInput = false;                    // the display has the XInput extension
    bool Listed = false;                    // Keyboards holds the last list the server gave
    std::vector<TKeyboardDevice> Keyboards; // the extension keyboards opened below
    bool DevicesKnown = false;              // the XTEST device is open
    XDevice* XTestDevice = nullptr;         // the core keyboard's XTEST slave
    std::vector<XDevice*> Physical;         // every other slave keyboard
    TX11Keymap XTestKeysBefore{};
};

std::unique_ptr<TX11Keyboard> TX11Keyboard::Open(const std::string& displayName, std::string& reason) {
    Display* display = OpenXTestDisplay(displayName, reason);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<TX11Keyboard>(new TX11Keyboard(display));
}

TX11Keyboard::TX11Keyboard(_XDisplay* display) : FDisplay(display), FState(std::make_unique<TState>()) {}

TX11Keyboard::~TX11Keyboard() {
    CloseDevices();
    XCloseDisplay(FDisplay);
}

void TX11Keyboard::CloseDevices() {
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    if (FState->XTestDevice != nullptr) {
        XCloseDevice(FDisplay, FState->XTestDevice);
        FState->XTestDevice = nullptr;
    }
    for (XDevice* device : FState->Physical) {
        XCloseDevice(FDisplay, device);
    }
    FState->Physical.clear();
    FState->DevicesKnown = false;
}

// Keyboards come and go (a USB keyboard plugged in), so the list is read for each paste (one round
// trip); the devices are opened again only when it changed.
void TX11Keyboard::RefreshDevices() {
    std::vector<TKeyboardDevice> keyboards;
    bool listed = false;
    {
        TX11ErrorTrap trap(FDisplay, FState->Errors);
        if (!FState->XInputChecked) {
            int opcode = 0, event = 0, error = 0;
            FState->XInput = XQueryExtension(FDisplay, "XInputExtension", &opcode, &event, &error) != 0;
            FState->XInputChecked = true;
        }
        int count = 0;
        XDeviceInfo* devices = FState->XInput ? XListInputDevices(FDisplay, &count) : nullptr;
        if (devices != nullptr) {
            listed = true;
            for (int i = 0; i < count; ++i) {
                if (devices[i].use == IsXExtensionKeyboard && devices[i].name != nullptr) {
                    keyboards.push_back({devices[i].id, devices[i].name});
                }
            }
            XFreeDeviceList(devices);
        }
    }
    if (listed && FState->Listed && keyboards == FState->Keyboards) {
        return;
    }
    CloseDevices();
    FState->Listed = listed;
    FState->Keyboards = keyboards;
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    for (const TKeyboardDevice& keyboard : keyboards) {
        XDevice* device = XOpenDevice(FDisplay, keyboard.Id);
        if (!Sync() || device == nullptr) {
            continue;
        }
        // Xorg names each master's synthetic slave "<master> XTEST keyboard"; core XTest requests
        // go through the core keyboard's one.
        if (keyboard.Name.find("XTEST") != std::string::npos) {
            if (FState->XTestDevice == nullptr && keyboard.Name.find("Virtual core") != std::string::npos) {
                FState->XTestDevice = device;
            } else {
                XCloseDevice(FDisplay, device);
            }
        } else {
            FState->Physical.push_back(device);
        }
    }
    FState->DevicesKnown = FState->XTestDevice != nullptr;
}

bool TX11Keyboard::Sync() {
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    if (TX11ErrorTrap::Unanswered(FDisplay)) {
        XSync(FDisplay, False);
    }
    const bool clean = FState->Errors == 0;
    FState->Errors = 0;
    return clean;
}

namespace {

bool DeviceKeys(Display* display, XDevice* device, TX11Keymap& keys) {
    XDeviceState* state = XQueryDeviceState(display, device);
    if (state == nullptr) {
        return false;
    }
    bool found = false;
    auto* item = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
        if (item->c_class == KeyClass) {
            const auto* keyState = reinterpret_cast<XKeyState*>(item);
            keys = ToKeymap(keyState->keys, sizeof keyState->keys);
            found = true;
        }
        item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
    }
    XFreeDeviceState(state);
    return found;
}

bool FakeKey(Display* display, unsigned keycode, bool down) {
    if (keycode == 0) {
        return false;
    }
    return XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime) != 0;
}

struct TPasteChord {
    std::vector<unsigned> Modifiers; // pressed in this order, released in the reverse one
    unsigned Key = 0;
};

unsigned KeycodeOf(Display* display, KeySym left, KeySym right) {
    const unsigned keycode = XKeysymToKeycode(display, left);
    return keycode != 0 ? keycode : XKeysymToKeycode(display, right);
}

// A keysym missing from the layout gives keycode 0, which FakeKey refuses: the paste fails
// instead of sending a part of the chord.
TPasteChord PasteChord(Display* display, TPasteShortcut shortcut) {
    const unsigned control = KeycodeOf(display, XK_Control_L, XK_Control_R);
    const unsigned shift = KeycodeOf(display, XK_Shift_L, XK_Shift_R);
    switch (shortcut) {
    case TPasteShortcut::psCtrlShiftV:
        return {{control, shift}, XKeysymToKeycode(display, XK_v)};
    case TPasteShortcut::psShiftInsert:
        return {{shift}, XKeysymToKeycode(display, XK_Insert)};
    case TPasteShortcut::psCtrlV:
        break;
    }
    return {{control}, XKeysymToKeycode(display, XK_v)};
}

} // namespace

bool TX11Keyboard::PostStroke(TKeyStroke stroke, bool down) {
    // A press goes out with the release that follows it, and one round trip answers for both.
    TX11ErrorTrap trap(FDisplay, FState->Errors, down ? TX11ErrorTrap::ekFlush : TX11ErrorTrap::ekSync);
    Display* d = FDisplay;
    switch (stroke) {
    case TKeyStroke::ksPaste: {
        // The keycodes that yield the chord's keysyms in the current layout: toolkits match the
        // shortcut on the key symbol, not the key position.
        const TPasteChord chord = PasteChord(d, FPasteShortcut);
        if (down) {
            // Never a bare "v" or Insert: the key goes out only once the server has taken the
            // presses of the modifiers.
            for (const unsigned modifier : chord.Modifiers) {
                if (!FakeKey(d, modifier, true)) {
                    return false;
                }
            }
            if (!Sync()) {
                return false;
            }
            return FakeKey(d, chord.Key, true);
        }
        bool released = FakeKey(d, chord.Key, false);
        for (auto modifier = chord.Modifiers.rbegin(); modifier != chord.Modifiers.rend(); ++modifier) {
            released = FakeKey(d, *modifier, false) && released;
        }
        return Sync() && released;
    }
    case TKeyStroke::ksReturn:
    case TKeyStroke::ksTab: {
        const bool sent =
            FakeKey(d, XKeysymToKeycode(d, stroke == TKeyStroke::ksReturn ? XK_Return : XK_Tab), down);
        return down ? sent : Sync() && sent;
    }
    }
    return false;
}

bool TX11Keyboard::ReleaseHeldModifiers() {
    FReleased.clear();
    RefreshDevices();
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    Display* d = FDisplay;
    char bits[32] = {};
    XQueryKeymap(d, bits);
    const TX11Keymap core = ToKeymap(bits, sizeof bits);

    bool ok = true;
    FState->XTestKeysBefore = {};
    if (FState->DevicesKnown && DeviceKeys(d, FState->XTestDevice, FState->XTestKeysBefore)) {
        for (const unsigned keycode : StaleXTestKeys(core, FState->XTestKeysBefore)) {
            ok = FakeKey(d, keycode, false) && ok;
        }
    }

    std::vector<unsigned> modifierKeys;
    std::vector<unsigned> lockKeys;
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const unsigned keycode = map->modifiermap[i];
            if (keycode == 0) {
                continue;
            }
            modifierKeys.push_back(keycode);
            if (IsLockKeysym(XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0))) {
                lockKeys.push_back(keycode);
            }
        }
        XFreeModifiermap(map);
    }
    FReleased = HeldModifierKeys(core, modifierKeys, lockKeys);
    for (const unsigned keycode : FReleased) {
        ok = FakeKey(d, keycode, false) && ok;
    }
    return Sync() && ok;
}

bool TX11Keyboard::RestoreHeldModifiers() {
    if (FReleased.empty()) {
        return true;
    }
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    Display* d = FDisplay;
    std::vector<TX11DeviceKeys> physical;
    for (XDevice* device : FState->Physical) {
        TX11DeviceKeys keys;
        keys.DeviceId = device->device_id;
        if (DeviceKeys(d, device, keys.Keys)) {
            physical.push_back(keys);
        }
    }
    bool ok = true;
    for (const TX11KeyRestore& restore :
         PlanModifierRestore(FReleased, FState->XTestKeysBefore, physical, FState->DevicesKnown)) {
        XDevice* from = nullptr;
        for (XDevice* device : FState->Physical) {
            if (device->device_id == restore.DeviceId) {
                from = device;
            }
        }
        bool restored = false;
        if (from != nullptr) {
            // As if the user's keyboard sent it: a release (the key is still down on that device)
            // and a press, so the combined state holds the key again and the user's own release
            // clears it with nothing left behind on the XTEST device.
            restored =
                XTestFakeDeviceKeyEvent(d, from, restore.Keycode, False, nullptr, 0, CurrentTime) != 0 &&
                XTestFakeDeviceKeyEvent(d, from, restore.Keycode, True, nullptr, 0, CurrentTime) != 0 &&
                Sync();
        }
        if (!restored) {
            restored = FakeKey(d, restore.Keycode, true) && Sync();
        }
        ok = restored && ok;
    }
    FReleased.clear();
    return ok;
}

std::vector<unsigned> TX11Keyboard::FocusWindows() {
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    Display* d = FDisplay;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(d)) {
        return {};
    }
    std::vector<unsigned> windows{static_cast<unsigned>(focus)};
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, focus, &root, &parent, &children, &count) != 0 && children != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            windows.push_back(static_cast<unsigned>(children[i]));
        }
        XFree(children);
    }
    // The focus window may be gone already: a BadWindow of XQueryTree, answered before it returned,
    // is no failure of the paste.
    FState->Errors = 0;
    return windows;
}

void TX11Keyboard::HandleEvents() {
    TX11ErrorTrap trap(FDisplay, FState->Errors);
    while (XPending(FDisplay) > 0) {
        XEvent event;
        XNextEvent(FDisplay, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
}

} // namespace qv

#include "uX11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>

#include "uX11InputLogic.h"

namespace qv {
namespace {

// Xlib reports errors through one process-wide handler whose default ends the process. While one
// of our calls runs, errors on our own connection are counted instead; errors of any other
// connection (Qt's Xlib display) go to the handler that was installed before. Installed only for
// the duration of a call, so that the process keeps whatever handler it had between pastes.
class TErrorTrap {
public:
    TErrorTrap(Display* display, int& errors) : FDisplay(display), Errors(errors) {
        // Each call answers for its own requests only: the closing sync of the previous call may
        // have counted errors after its result was taken.
        bool nested = false;
        for (TErrorTrap* trap = sActive; trap != nullptr; trap = trap->FOuter) {
            nested = nested || trap->FDisplay == display;
        }
        if (!nested) {
            Errors = 0;
        }
        FOuter = sActive;
        sActive = this;
        FPrevious = XSetErrorHandler(&TErrorTrap::Handle);
    }
    ~TErrorTrap() {
        XSync(FDisplay, False); // errors of this call arrive while the trap is still in place
        XSetErrorHandler(FPrevious);
        sActive = FOuter;
    }
    TErrorTrap(const TErrorTrap&) = delete;
    TErrorTrap& operator=(const TErrorTrap&) = delete;

private:
    static int Handle(Display* display, XErrorEvent* event) {
        for (TErrorTrap* trap = sActive; trap != nullptr; trap = trap->FOuter) {
            if (trap->FDisplay == display) {
                ++trap->Errors;
                return 0;
            }
        }
        // The outermost trap holds the handler from before any of ours.
        TErrorTrap* outermost = sActive;
        while (outermost != nullptr && outermost->FOuter != nullptr) {
            outermost = outermost->FOuter;
        }
        if (outermost != nullptr && outermost->FPrevious != nullptr) {
            return outermost->FPrevious(display, event);
        }
        return 0;
    }

    static inline TErrorTrap* sActive = nullptr;
    Display* FDisplay;
    int& Errors;
    TErrorTrap* FOuter = nullptr;
    XErrorHandler FPrevious = nullptr;
};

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

struct TX11Keyboard::TState {
    int Errors = 0;
    bool DevicesKnown = false;      // the XInput extension answered
    XDevice* XTestDevice = nullptr; // the core keyboard's XTEST slave
    std::vector<XDevice*> Physical; // every other slave keyboard
    TX11Keymap XTestKeysBefore{};
};

std::unique_ptr<TX11Keyboard> TX11Keyboard::Open(const std::string& displayName, std::string& reason) {
    reason.clear();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        reason = "cannot open the X11 display";
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        reason = "the X11 display has no XTEST extension";
        return nullptr;
    }
    // Our strokes must not wait behind another client's server grab.
    XTestGrabControl(display, True);
    return std::unique_ptr<TX11Keyboard>(new TX11Keyboard(display));
}

TX11Keyboard::TX11Keyboard(_XDisplay* display) : FDisplay(display), FState(std::make_unique<TState>()) {}

TX11Keyboard::~TX11Keyboard() {
    CloseDevices();
    XCloseDisplay(FDisplay);
}

void TX11Keyboard::CloseDevices() {
    TErrorTrap trap(FDisplay, FState->Errors);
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

// Keyboards come and go (a USB keyboard plugged in), so the list is read afresh for each paste.
void TX11Keyboard::OpenDevices() {
    CloseDevices();
    TErrorTrap trap(FDisplay, FState->Errors);
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(FDisplay, "XInputExtension", &opcode, &event, &error)) {
        return;
    }
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(FDisplay, &count);
    if (devices == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != IsXExtensionKeyboard || devices[i].name == nullptr) {
            continue;
        }
        XDevice* device = XOpenDevice(FDisplay, devices[i].id);
        if (!Sync() || device == nullptr) {
            continue;
        }
        // Xorg names each master's synthetic slave "<master> XTEST keyboard"; core XTest requests
        // go through the core keyboard's one.
        if (std::strstr(devices[i].name, "XTEST") != nullptr) {
            if (FState->XTestDevice == nullptr && std::strstr(devices[i].name, "Virtual core") != nullptr) {
                FState->XTestDevice = device;
            } else {
                XCloseDevice(FDisplay, device);
            }
        } else {
            FState->Physical.push_back(device);
        }
    }
    XFreeDeviceList(devices);
    FState->DevicesKnown = FState->XTestDevice != nullptr;
}

bool TX11Keyboard::Sync() {
    TErrorTrap trap(FDisplay, FState->Errors);
    XSync(FDisplay, False);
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

} // namespace

bool TX11Keyboard::PostStroke(TKeyStroke stroke, bool down) {
    TErrorTrap trap(FDisplay, FState->Errors);
    Display* d = FDisplay;
    switch (stroke) {
    case TKeyStroke::ksPaste: {
        unsigned control = XKeysymToKeycode(d, XK_Control_L);
        if (control == 0) {
            control = XKeysymToKeycode(d, XK_Control_R);
        }
        // The keycode that yields "v" in the current layout: toolkits match the shortcut on the
        // key symbol, not the key position.
        const unsigned v = XKeysymToKeycode(d, XK_v);
        if (down) {
            if (!FakeKey(d, control, true) || !Sync()) {
                return false; // never a bare "v"
            }
            return FakeKey(d, v, true) && Sync();
        }
        const bool vUp = FakeKey(d, v, false) && Sync();
        const bool controlUp = FakeKey(d, control, false) && Sync();
        return vUp && controlUp;
    }
    case TKeyStroke::ksReturn:
        return FakeKey(d, XKeysymToKeycode(d, XK_Return), down) && Sync();
    case TKeyStroke::ksTab:
        return FakeKey(d, XKeysymToKeycode(d, XK_Tab), down) && Sync();
    }
    return false;
}

bool TX11Keyboard::ReleaseHeldModifiers() {
    FReleased.clear();
    OpenDevices();
    TErrorTrap trap(FDisplay, FState->Errors);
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
    TErrorTrap trap(FDisplay, FState->Errors);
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
    TErrorTrap trap(FDisplay, FState->Errors);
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
    Sync(); // the focus window may be gone already: a BadWindow here is no failure of the paste
    return windows;
}

} // namespace qv

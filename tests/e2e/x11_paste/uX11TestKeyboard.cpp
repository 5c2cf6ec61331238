/*
 * Sends key presses by two routes, through one chosen device or through the core XTest request,
 * and reads back which keys the server holds down. Open picks the two devices and must succeed
 * before any press or query. Each press waits for the server to process it, so a state query made
 * next already reflects it.
 */
#include "uX11TestKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace qv::test {

TX11TestKeyboard::~TX11TestKeyboard() {
    Close();
}

// Devices are closed first because that needs the connection. The cleared pointers make a second
// call, such as the destructor's, do nothing. It also cleans up after an Open that failed for want
// of a device.
void TX11TestKeyboard::Close() {
    if (FDisplay == nullptr) {
        return;
    }
    if (FPhysical != nullptr) {
        XCloseDevice(FDisplay, static_cast<XDevice*>(FPhysical));
    }
    if (FXTest != nullptr) {
        XCloseDevice(FDisplay, static_cast<XDevice*>(FXTest));
    }
    XCloseDisplay(FDisplay);
    FDisplay = nullptr;
    FPhysical = nullptr;
    FXTest = nullptr;
}

bool TX11TestKeyboard::Open(const std::string& display, std::string& error) {
    FDisplay = XOpenDisplay(display.c_str());
    if (FDisplay == nullptr) {
        error = "cannot open " + display;
        return false;
    }
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(FDisplay, &count);
    for (int i = 0; i < count; ++i) {
        // The core keyboard itself is listed with another use value and is skipped.
        if (devices[i].use != IsXExtensionKeyboard) {
            continue;
        }
        if (std::strstr(devices[i].name, "XTEST") != nullptr) {
            FXTest = XOpenDevice(FDisplay, devices[i].id);
        } else if (FPhysical == nullptr) {
            FPhysical = XOpenDevice(FDisplay, devices[i].id);
        }
    }
    if (devices != nullptr) {
        XFreeDeviceList(devices);
    }
    if (FPhysical == nullptr || FXTest == nullptr) {
        error = "no physical or XTEST keyboard device";
        return false;
    }
    return true;
}

bool TX11TestKeyboard::Physical(unsigned long keysym, bool down) {
    const KeyCode keycode = XKeysymToKeycode(FDisplay, keysym);
    // A keysym that no key produces maps to keycode 0 and sends nothing. CurrentTime is 0, which
    // here means no delay.
    const bool ok =
        keycode != 0 && XTestFakeDeviceKeyEvent(FDisplay, static_cast<XDevice*>(FPhysical), keycode,
                                                down ? True : False, nullptr, 0, CurrentTime) != 0;
    XSync(FDisplay, False);
    return ok;
}

bool TX11TestKeyboard::Core(unsigned long keysym, bool down) {
    const KeyCode keycode = XKeysymToKeycode(FDisplay, keysym);
    const bool ok =
        keycode != 0 && XTestFakeKeyEvent(FDisplay, keycode, down ? True : False, CurrentTime) != 0;
    XSync(FDisplay, False);
    return ok;
}

bool TX11TestKeyboard::CoreDown(unsigned long keysym) {
    const KeyCode keycode = XKeysymToKeycode(FDisplay, keysym);
    char keys[32] = {};
    XQueryKeymap(FDisplay, keys);
    // One bit per keycode, eight to a byte: keycode 50 is byte 6 (50 / 8), bit 2 (50 % 8).
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

bool TX11TestKeyboard::PhysicalDown(unsigned long keysym) {
    return DeviceDown(FPhysical, keysym);
}
bool TX11TestKeyboard::XTestDown(unsigned long keysym) {
    return DeviceDown(FXTest, keysym);
}

bool TX11TestKeyboard::DeviceDown(void* device, unsigned long keysym) {
    const KeyCode keycode = XKeysymToKeycode(FDisplay, keysym);
    XDeviceState* state = XQueryDeviceState(FDisplay, static_cast<XDevice*>(device));
    if (state == nullptr) {
        return false;
    }
    bool down = false;
    XInputClass* item = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
        if (item->c_class == KeyClass) {
            const auto* keys = reinterpret_cast<XKeyState*>(item);
            down = (keys->keys[keycode / 8] >> (keycode % 8)) & 1;
        }
        // Class records differ in size, so the step is the record's own length in bytes. Records
        // other than KeyClass, such as buttons, are passed over.
        item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
    }
    XFreeDeviceState(state);
    return down;
}

} // namespace qv::test

// The test's own hands on the X display: presses keys as if on the physical keyboard (the X
// server's own keyboard device, through XTest's device events) and reads the key state of the
// combined core keyboard, the physical keyboard and the XTEST device.
#pragma once

#include <string>

struct _XDisplay;

namespace qv::test {

class TX11TestKeyboard {
public:
    TX11TestKeyboard() = default;
    ~TX11TestKeyboard();
    TX11TestKeyboard(const TX11TestKeyboard&) = delete;
    TX11TestKeyboard& operator=(const TX11TestKeyboard&) = delete;

    bool Open(const std::string& display, std::string& error);
    // Before the X server goes: Xlib ends the process when a connection breaks.
    void Close();

    // keysym: an X keysym (XK_Shift_L ...).
    bool Physical(unsigned long keysym, bool down); // as the user's keyboard would
    bool Core(unsigned long keysym, bool down);     // as another XTest program would

    bool CoreDown(unsigned long keysym);
    bool PhysicalDown(unsigned long keysym);
    bool XTestDown(unsigned long keysym);

private:
    bool DeviceDown(void* device, unsigned long keysym);
    _XDisplay* FDisplay = nullptr;
    void* FPhysical = nullptr; // XDevice*
    void* FXTest = nullptr;    // XDevice*
};

} // namespace qv::test

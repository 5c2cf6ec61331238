// The typing tests' look at the keyboard mapping of an X display: the whole mapping as the server
// reports it (to tell that typing put it back), the locked modifiers, and a way to take the spare
// key codes away. Xlib stays in the .cpp: its macros clash with other headers.
#pragma once

#include <string>
#include <vector>

struct _XDisplay;

namespace qv::test {

// Every keysym of every key code and the modifier mapping, as XGetKeyboardMapping and
// XGetModifierMapping report them.
struct TX11MappingDump {
    int MinKeycode = 0;
    int MaxKeycode = 0;
    int KeysymsPerKeycode = 0;
    std::vector<unsigned long> Keysyms;
    std::vector<unsigned> ModifierKeycodes;
    bool operator==(const TX11MappingDump&) const = default;
};

// The key codes whose keysyms differ between two dumps, for a failure message.
std::string MappingDifference(const TX11MappingDump& before, const TX11MappingDump& after);

class TX11MappingProbe {
public:
    TX11MappingProbe() = default;
    ~TX11MappingProbe();
    TX11MappingProbe(const TX11MappingProbe&) = delete;
    TX11MappingProbe& operator=(const TX11MappingProbe&) = delete;

    bool Open(const std::string& display, std::string& error);
    // Before the X server goes: Xlib ends the process when a connection breaks.
    void Close();

    TX11MappingDump Dump();
    // Key codes with no keysym at all.
    std::vector<unsigned> SpareKeycodes();
    // Maps each of the codes to `keysym` (NoSymbol: empties them again).
    bool MapKeycodes(const std::vector<unsigned>& keycodes, unsigned long keysym);
    // Gives the key code that yields `lower` now the pair (`lower`, `upper`) instead; false when no
    // key yields `now`.
    bool Remap(unsigned long now, unsigned long lower, unsigned long upper);
    // Whether the Lock modifier (Caps Lock) is locked now.
    bool CapsLocked();
    // Locks or unlocks it, as the Caps Lock key would.
    bool LockCaps(bool locked);

private:
    _XDisplay* FDisplay = nullptr;
};

} // namespace qv::test

// The pairing window is not part of this build yet. These handlers keep the window's events
// connected until it arrives; the pairing window's own sources replace this file
// (core/CMakeLists.txt leaves it out once pairing/window.cmake exists).
#include "uMain.h"

namespace qv {

// Not built yet: the pairing card's status text stays empty.
void TForm1::UpdatePairingStatus() {}

// Not built yet: no pairing window opens.
void TForm1::btn_pair_deviceClick() {}

// Not built yet: no device is revoked.
void TForm1::btn_forget_devicesClick() {}

// Not built yet: there is no countdown to run.
void TForm1::tmr_pairingTimer() {}

} // namespace qv

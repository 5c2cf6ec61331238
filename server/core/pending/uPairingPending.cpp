// The pairing window is not part of this build yet. These handlers keep the window's events
// connected until it arrives; the pairing window's own sources replace this file
// (core/CMakeLists.txt leaves it out once pairing/window.cmake exists).
#include "uMain.h"

#include <QLabel>
#include <QTimer>

namespace qv {

// Not built yet: the pairing card's status text stays empty.
void TForm1::UpdatePairingStatus() {}

// What shutdown and the listener rely on already: no window stays open, the countdown stops.
void TForm1::ClosePairingWindow() {
    if (FPairingLock) {
        std::lock_guard<std::mutex> lock(*FPairingLock);
        FPairingId.clear();
        FPairingSecret.clear();
        FPairingExpiresAt = {};
    }
    tmr_pairing->stop();
}

// Not built yet: no code is drawn, so the image only ever needs clearing.
void TForm1::RenderPairingQRCode() {
    ClearQRCodeImage();
}

void TForm1::ClearQRCodeImage() {
    img_qrcode->clear();
}

// Not built yet: no pairing window opens.
void TForm1::btn_pair_deviceClick() {}

// Not built yet: no device is revoked.
void TForm1::btn_forget_devicesClick() {}

// Not built yet: there is no countdown to run.
void TForm1::tmr_pairingTimer() {}

} // namespace qv

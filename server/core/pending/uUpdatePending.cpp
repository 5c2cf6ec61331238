// The update check is not part of this build yet. These operations keep start-up and shutdown in
// their documented order until it arrives; the update flow's own sources replace this file
// (core/CMakeLists.txt leaves it out once update/flow.cmake exists).
#include "uMain.h"

#include <QLabel>

#include "uSurface.h"

namespace qv {

// Not built yet: no lifetime guard is needed while no check can run.
void TForm1::AttachUpdateCheckLifetime() {}
void TForm1::DetachUpdateCheckLifetime() {}

// The status bar shows the version label, or the update button instead of it.
void TForm1::SetUpdateAvailable(bool available) {
    btn_check_update->setVisible(available);
    lbl_current_version->setVisible(!available);
}

// Not built yet: no check starts and nothing is logged.
void TForm1::StartUpdateCheck() {}

// Not built yet: with no announced update there is no page to open.
void TForm1::btn_check_updateClick() {
    SetUpdateAvailable(false);
}

void TForm1::tmr_update_checkTimer() {
    StartUpdateCheck();
}

} // namespace qv

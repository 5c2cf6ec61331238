// The listener, the discovery responder and the local address are not part of this build yet.
// These operations keep start-up and shutdown in their documented order until they arrive; the
// listener's own sources replace this file (core/CMakeLists.txt leaves it out once
// protocol/controller.cmake exists). Nothing here claims that a server runs.
#include "uMain.h"

namespace qv {

// Not built yet: no address is detected, so FIPAddress stays empty and nothing is logged.
void TForm1::RefreshLocalAddress() {}

// Not built yet: no listener is started; the status line keeps showing "stopped".
void TForm1::StartServer() {}

// What shutdown can already do without a listener: from here on, workers' hand-overs are dropped.
void TForm1::StopServer() {
    FStopping = true;
    FServerPort = 0;
}

// There is no listener, so it is never active.
bool TForm1::IsListenerActive() const {
    return false;
}

} // namespace qv

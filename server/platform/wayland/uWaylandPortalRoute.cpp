#include "wayland/uWaylandPlatformInput.h"

namespace qv {

// The portal route is not built yet: Wayland sessions without data control and a keyboard protocol
// fall back to the X11 backend, which says that it reaches XWayland windows only.
std::unique_ptr<TPlatformInput> CreatePortalPlatformInput(TWaylandPlatformInput::TOptions /*options*/) {
    return nullptr;
}

} // namespace qv

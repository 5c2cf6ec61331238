#include "uPlatformInput.h"

#ifdef __APPLE__
#include "macos/uMacPlatformInput.h"
#else
#include "x11/uX11PlatformInput.h"
#endif

namespace qv {

std::unique_ptr<TPlatformInput> CreateDefaultPlatformInput() {
#ifdef __APPLE__
    return std::make_unique<TMacPlatformInput>();
#else
    return std::make_unique<TX11PlatformInput>();
#endif
}

} // namespace qv

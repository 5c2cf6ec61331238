#include "uShellMac.h"

#import <AppKit/AppKit.h>

namespace qv {

void MacHideApplication() {
    [NSApp hide:nil];
}

void MacUnhideApplication() {
    [NSApp unhide:nil];
}

void MacSetDockIconVisible(bool visible) {
    [NSApp setActivationPolicy:visible ? NSApplicationActivationPolicyRegular
                                       : NSApplicationActivationPolicyAccessory];
}

// Deprecated from macOS 14 in favour of -activate, which older systems lack; it still works.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
void MacActivateIgnoringOtherApps() {
    [NSApp activateIgnoringOtherApps:YES];
}
#pragma clang diagnostic pop

} // namespace qv

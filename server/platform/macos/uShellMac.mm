#include "uShellMac.h"

#import <AppKit/AppKit.h>

namespace qv {

void MacHideApplication() { [NSApp hide:nil]; }

void MacUnhideApplication() { [NSApp unhide:nil]; }

void MacSetDockIconVisible(bool visible) {
    [NSApp setActivationPolicy:visible ? NSApplicationActivationPolicyRegular
                                       : NSApplicationActivationPolicyAccessory];
}

void MacActivateIgnoringOtherApps() { [NSApp activateIgnoringOtherApps:YES]; }

} // namespace qv

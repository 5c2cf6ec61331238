#include "uShellMac.h"

#import <AppKit/AppKit.h>
#import <ServiceManagement/ServiceManagement.h>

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

bool MacApplicationHidden() {
    return [NSApp isHidden];
}

// Not compiled with ARC: the activity is retained here and released when it ends.
void* MacBeginUserActivity(const char* reason) {
    id<NSObject> activity =
        [[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                                                       reason:[NSString stringWithUTF8String:reason]];
    return static_cast<void*>([activity retain]);
}

void MacEndUserActivity(void* activity) {
    if (activity == nullptr) {
        return;
    }
    id<NSObject> held = static_cast<id<NSObject>>(activity);
    [[NSProcessInfo processInfo] endActivity:held];
    [held release];
}

TMacLoginItemStatus MacLegacyLoginItemStatus(const char* agentPath) {
    if (@available(macOS 13.0, *)) {
        NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:agentPath]];
        switch ([SMAppService statusForLegacyURL:url]) {
        case SMAppServiceStatusEnabled:
            return msEnabled;
        case SMAppServiceStatusRequiresApproval:
        case SMAppServiceStatusNotRegistered:
        case SMAppServiceStatusNotFound:
            return msDisabled;
        }
    }
    return msUnknown;
}

} // namespace qv

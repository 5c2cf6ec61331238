// Probe of the macOS compile check: one misspelt selector, otherwise as in uShellMac.mm.
// expect: instance method '-setActivationPolcy:' not found
#import <AppKit/AppKit.h>

void HideDockIcon() {
    [NSApp setActivationPolcy:NSApplicationActivationPolicyAccessory];
}

// Probe of the macOS compile check: one item where the pasteboard takes an array of them,
// otherwise as in uMacPasteboard.mm (the declarations added for GNUstep must keep their types).
// expect: cannot initialize a parameter of type 'NSArray *' with an lvalue of type 'NSPasteboardItem *'
#import <AppKit/AppKit.h>

bool WriteOne(NSPasteboardItem* item) {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    return [pasteboard writeObjects:item];
}

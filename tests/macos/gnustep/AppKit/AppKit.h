// For the macOS compile check (tests/macos): GNUstep's AppKit, plus the AppKit interfaces of
// Apple's that our Objective-C++ uses and GNUstep does not declare, written from Apple's
// documented signatures.
#pragma once

#include_next <AppKit/AppKit.h>

// AppKit (NSApplication.h): switches between a regular application (Dock icon and menu) and an
// accessory one (no Dock icon); GNUstep declares the policy values but not the setter.
@interface NSApplication (QuorvaneAppleOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// AppKit (NSAlert.h): the alert styles under their current names; GNUstep has the older
// NSWarningAlertStyle spellings only.
enum { NSAlertStyleWarning = 0, NSAlertStyleInformational = 1, NSAlertStyleCritical = 2 };

// AppKit (NSPasteboard.h): the item-based interface of macOS 10.6; GNUstep has NSPasteboardItem but
// not these. Apple's changeCount is an NSInteger, GNUstep's an int: both convert to long.
@interface NSPasteboard (QuorvaneAppleOnly)
- (NSInteger)clearContents;
- (BOOL)writeObjects:(NSArray*)objects;
- (NSArray*)pasteboardItems;
@end

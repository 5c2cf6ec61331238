// For the macOS compile check (tests/macos): GNUstep's Foundation, plus the Foundation interfaces
// of Apple's that our Objective-C++ uses and GNUstep does not declare, written from Apple's
// documented signatures.
#pragma once

#include_next <Foundation/Foundation.h>

// Foundation (NSAppleScript.h): GNUstep declares the class without its methods.
@interface NSAppleScript (QuorvaneAppleOnly)
- (instancetype)initWithSource:(NSString*)source;
- (NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary<NSString*, id>**)errorInfo;
@end

// Foundation (NSAppleScript.h): keys of the error dictionary.
extern NSString* const NSAppleScriptErrorMessage;
extern NSString* const NSAppleScriptErrorNumber;

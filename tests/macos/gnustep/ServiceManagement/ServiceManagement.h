// For the macOS compile check (tests/macos): the part of Apple's ServiceManagement framework that
// our Objective-C++ uses, which GNUstep has no counterpart of, written from Apple's documented
// declarations (SMAppService.h, macOS 13).
#pragma once

#import <Foundation/Foundation.h>

typedef NS_ENUM(NSInteger, SMAppServiceStatus) {
    SMAppServiceStatusNotRegistered = 0,
    SMAppServiceStatusEnabled = 1,
    SMAppServiceStatusRequiresApproval = 2,
    SMAppServiceStatusNotFound = 3,
};

@interface SMAppService : NSObject
+ (SMAppServiceStatus)statusForLegacyURL:(NSURL*)url;
@property(readonly) SMAppServiceStatus status;
@end

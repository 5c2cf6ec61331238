// Probe of the macOS compile check: a std::string where AppKit takes an NSString.
// expect: no viable conversion from 'const std::string'
#import <AppKit/AppKit.h>

#include <string>

void ShowTitle(NSAlert* alert, const std::string& title) {
    [alert setMessageText:title];
}

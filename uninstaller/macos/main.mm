// Quorvane Server Uninstaller for macOS: one question as a system alert, one shell script run with
// administrator rights through NSAppleScript, the outcome in a second alert. Everything that is
// plain logic (texts, the command, the script, quoting, the outcome) lives in the shared library.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <optional>
#include <string>
#include <unistd.h>

#include "uMacUninstallCommand.h"
#include "uUninstallOutcome.h"
#include "uUninstallTexts.h"

namespace {

// The shared alert styles carry the system's numbers, so they convert by value.
static_assert(static_cast<NSInteger>(qv::asWarning) == NSAlertStyleWarning);
static_assert(static_cast<NSInteger>(qv::asInformational) == NSAlertStyleInformational);
static_assert(static_cast<NSInteger>(qv::asCritical) == NSAlertStyleCritical);

NSString* ToNSString(const std::string& text) {
    return [NSString stringWithUTF8String:text.c_str()];
}

std::string FromNSString(NSString* text) {
    const char* bytes = [text UTF8String];
    return bytes != nullptr ? std::string(bytes) : std::string();
}

void ShowMessage(const std::string& title, const std::string& message, const std::string& buttonTitle,
                 qv::TAlertStyle style) {
    NSAlert* alert = [[NSAlert alloc] init];
    [alert setMessageText:ToNSString(title)];
    [alert setInformativeText:ToNSString(message)];
    [alert setAlertStyle:static_cast<NSAlertStyle>(style)];
    [alert addButtonWithTitle:ToNSString(buttonTitle)];
    [alert runModal];
}

std::string PreferredLanguage() {
    NSArray<NSString*>* languages = [NSLocale preferredLanguages];
    return languages.count > 0 ? FromNSString(languages[0]) : std::string("en");
}

} // namespace

int main() {
    @autoreleasepool {
        NSApplication* application = [NSApplication sharedApplication];
        [application setActivationPolicy:NSApplicationActivationPolicyRegular];
        [application activateIgnoringOtherApps:YES];

        const qv::TUninstallTexts& texts = qv::UninstallTexts(qv::UninstallLanguageFor(PreferredLanguage()));
        // Taken before administrator rights are asked for: the script acts on this user's files.
        const std::string home = FromNSString(NSHomeDirectory());
        const unsigned uid = getuid();

        NSAlert* question = [[NSAlert alloc] init];
        [question setMessageText:ToNSString(texts.Title)];
        [question setInformativeText:ToNSString(texts.Explanation)];
        [question setAlertStyle:NSAlertStyleWarning];
        [question addButtonWithTitle:ToNSString(texts.KeepSettingsButton)];
        [question addButtonWithTitle:ToNSString(texts.RemoveEverythingButton)];
        [question addButtonWithTitle:ToNSString(texts.CancelButton)];
        const NSModalResponse answer = [question runModal];
        qv::TUninstallMode mode;
        if (answer == NSAlertFirstButtonReturn) {
            mode = qv::umKeepSettings;
        } else if (answer == NSAlertSecondButtonReturn) {
            mode = qv::umRemoveEverything;
        } else {
            return 0;
        }

        const std::string source =
            qv::MacUninstallScriptSource(qv::MacUninstallCommand(mode, home, uid), texts.AdminPrompt);
        NSAppleScript* script = [[NSAppleScript alloc] initWithSource:ToNSString(source)];
        NSDictionary<NSString*, id>* errorInfo = nil;
        NSAppleEventDescriptor* result = [script executeAndReturnError:&errorInfo];

        long errorNumber = 0;
        std::optional<std::string> errorMessage;
        if (result == nil && errorInfo != nil) {
            NSNumber* number = errorInfo[NSAppleScriptErrorNumber];
            errorNumber = number != nil ? [number longValue] : 0;
            NSString* message = errorInfo[NSAppleScriptErrorMessage];
            if (message != nil) {
                errorMessage = FromNSString(message);
            }
        }
        const qv::TUninstallReport report = qv::UninstallReport(
            texts, mode, qv::AppleScriptOutcome(result != nil, errorNumber, errorMessage));
        if (report.Show) {
            ShowMessage(report.Title, report.Message, report.Button, report.Style);
        }
        return report.ExitStatus;
    }
}

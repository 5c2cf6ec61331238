// The few calls of the macOS application shell that Qt does not offer: hiding the whole
// application, switching the Dock icon off while only the menu-bar item is visible, keeping App
// Nap away from a listening server, and the system's own view of the login item.
// Built only on Apple platforms.
#pragma once

namespace qv {

// NSApplication hide: all windows of the application disappear.
void MacHideApplication();
// NSApplication unhide.
void MacUnhideApplication();
// Activation policy regular (Dock icon and application menu) or accessory (menu-bar item only).
void MacSetDockIconVisible(bool visible);
// Brings the application to the front with the keyboard focus.
void MacActivateIgnoringOtherApps();
// Whether the application is hidden (MacHideApplication, or Command+H).
bool MacApplicationHidden();

// A user-initiated activity that allows idle system sleep: while one is held, App Nap does not
// throttle the process's timers and sockets, so that a hidden server answers a phone at once.
// Returns the activity to end; null when the system gave none.
void* MacBeginUserActivity(const char* reason);
void MacEndUserActivity(void* activity);

// launchd's view of a legacy launch agent (macOS 13 and later, SMAppService): whether it will be
// started at login; the user may have switched it off under System Settings > General > Login
// Items while its file stays. msUnknown on older systems, where the file alone decides.
enum TMacLoginItemStatus { msUnknown, msEnabled, msDisabled };
TMacLoginItemStatus MacLegacyLoginItemStatus(const char* agentPath);

} // namespace qv

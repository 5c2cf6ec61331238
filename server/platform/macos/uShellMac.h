// The few calls of the macOS application shell that Qt does not offer: hiding the whole
// application and switching the Dock icon off while only the menu-bar item is visible.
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

} // namespace qv

// The general pasteboard and the frontmost application, through AppKit, for the macOS backend.
// Plain C++ on the outside so that the backend needs no Objective-C; call on the main thread only,
// as AppKit asks. Built only on Apple.
#pragma once

#include <string>

#include "uPlatformInput.h"

namespace qv {

// The pasteboard's change count: every program's write moves it.
long MacPasteboardChangeCount();

// Clears the general pasteboard and writes `text` as the string of its one item. With `concealed`
// the item carries "org.nspasteboard.ConcealedType" and "org.nspasteboard.TransientType" too
// (empty data, as their convention has it), so that clipboard managers neither show nor keep it.
// False when the pasteboard refused the write.
[[nodiscard]] bool MacWritePasteboardText(const std::u16string& text, bool concealed);

// Every item of the general pasteboard with every type it offers and that type's data. A type
// whose data cannot be had any more (a promise its provider no longer keeps) is left out. False,
// with `contents` empty, when the pasteboard could not be read at all.
[[nodiscard]] bool MacReadPasteboard(TClipboardContents& contents);

// Clears the general pasteboard and writes the items of `contents` back, each with its types;
// empty contents leave it empty. False when the pasteboard refused the write.
[[nodiscard]] bool MacWritePasteboard(const TClipboardContents& contents);

// The bundle identifier of the frontmost application; empty when it has none (a bare executable).
std::string MacFrontmostBundleId();

} // namespace qv

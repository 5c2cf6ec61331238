// The Linux uninstaller's two message boxes: the question, and the outcome.
#pragma once

#include <optional>
#include <string>

#include "uMacUninstallCommand.h"
#include "uUninstallOutcome.h"
#include "uUninstallTexts.h"

namespace qv {

// The warning with the title, the explanation and the buttons keep-settings, remove-everything and
// cancel. Cancel, Escape and closing the box all mean "do nothing": no value.
std::optional<TUninstallMode> AskUninstallMode(const TUninstallTexts& texts);

// A modal box with `title` as its text (and window title), `message` as its informative text, one
// button and the style's icon; returns when the button is pressed.
void ShowMessage(const std::string& title, const std::string& message, const std::string& buttonTitle,
                 TAlertStyle style);

} // namespace qv

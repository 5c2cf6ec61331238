// The start-at-login check box.
#include "uMain.h"
#include "uScopedFlag.h"
#include "uText.h"

#include "uPlatformShell.h"

#include <QCheckBox>

namespace qv {

void TForm1::SyncStartupCheckBox() {
    TScopedFlag settingByCode(FUpdatingStartupControl);
    chk_startup->setChecked(TPlatformShell::IsStartAtLoginEnabled());
}

void TForm1::chk_startupChange() {
    if (FUpdatingStartupControl) {
        return;
    }
    const bool enabled = chk_startup->isChecked();
    std::string error;
    if (TPlatformShell::SetStartAtLoginEnabled(enabled, error)) {
        AppendLog(LocalizedText(enabled ? ltLogAutoStartEnabled : ltLogAutoStartDisabled));
        return;
    }
    AppendLog(FormatText(LocalizedText(ltLogAutoStartUpdateFailed), {ShownText(error)}));
    // The box follows the login item: a change the file work refused is undone, without a second
    // change event being handled.
    TScopedFlag settingByCode(FUpdatingStartupControl);
    chk_startup->setChecked(!enabled);
}

} // namespace qv

// Language switching and the texts of the window.
#include "uMain.h"
#include "uScopedFlag.h"
#include "uText.h"

#include "uHistoryWindow.h"
#include "uLanguageSettings.h"
#include "uPlatformShell.h"
#include "uSettingsWindow.h"
#include "uSurface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>

namespace qv {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

void SetButtonText(QAbstractButton* button, QLabel* label, TLocalizedText key) {
    button->setText(Q(LocalizedText(key)));
    label->setText(button->text());
}

} // namespace

void TForm1::FillLanguageCombo() {
    TScopedFlag filling(FUpdatingLanguageControl);
    cmb_language->clear();
    cmb_language->addItem(Q(LocalizedText(ltLanguageTraditionalChinese)));
    cmb_language->addItem(Q(LocalizedText(ltLanguageEnglish)));
    cmb_language->addItem(Q(LocalizedText(ltLanguageJapanese)));
    cmb_language->setCurrentIndex(static_cast<int>(CurrentLanguage()));
}

void TForm1::ApplyLanguageTexts() {
    lbl_subtitle->setText(Q(LocalizedText(ltSubtitle)));
    chk_startup->setText(Q(LocalizedText(ltStartAtLogin)));
    lbl_language->setText(Q(LocalizedText(ltLanguage)));
    lbl_language_selection->setText(cmb_language->currentIndex() >= 0 ? cmb_language->currentText()
                                                                      : QString());
    lbl_qr_title->setText(Q(LocalizedText(ltQRCodeInstruction)));
    SetButtonText(btn_pair_device, lbl_pair_device_action, ltPairDevice);
    SetButtonText(btn_forget_devices, lbl_forget_devices_action, ltForgetDevices);
    SetButtonText(btn_check_update, lbl_check_update_action, ltCheckForUpdates);
    btn_history->setToolTip(Q(LocalizedText(ltHistoryTitle)));
    btn_history->setAccessibleName(btn_history->toolTip());
    btn_settings->setToolTip(Q(LocalizedText(ltSettingsTitle)));
    btn_settings->setAccessibleName(btn_settings->toolTip());

    UpdateLogPanel();
    SetStatus(IsListenerActive(), FStatusText);
    UpdatePairingStatus();
    ApplyFonts();
    if (FPlatformShell) {
        FPlatformShell->ApplyLanguage();
    }
    if (FHistoryWindow) {
        FHistoryWindow->ApplyLanguage();
    }
    if (FSettingsWindow) {
        FSettingsWindow->ApplyLanguage();
    }
}

void TForm1::cmb_languageChange() {
    if (FUpdatingLanguageControl) {
        return;
    }
    const int selected = cmb_language->currentIndex();
    if (selected < 0 || selected > 2 || selected == static_cast<int>(CurrentLanguage())) {
        return;
    }
    SetCurrentLanguage(static_cast<TAppLanguage>(selected));
    ApplyLanguageTexts();
    AppendLog(
        FormatText(LocalizedText(ltLogLanguageChanged), {cmb_language->itemText(selected).toStdString()}));
    std::string error;
    if (!SaveLanguageSetting(error)) {
        AppendLog(FormatText(LocalizedText(ltLogLanguageSaveFailed), {ShownText(error)}));
    }
}

} // namespace qv

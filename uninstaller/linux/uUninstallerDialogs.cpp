#include "uUninstallerDialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace qv {

namespace {

QMessageBox::Icon IconFor(TAlertStyle style) {
    switch (style) {
    case asWarning:
        return QMessageBox::Warning;
    case asCritical:
        return QMessageBox::Critical;
    case asInformational:
        break;
    }
    return QMessageBox::Information;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::optional<TUninstallMode> AskUninstallMode(const TUninstallTexts& texts) {
    QMessageBox box(QMessageBox::Warning, Q(texts.Title), Q(texts.Title), QMessageBox::NoButton);
    box.setInformativeText(Q(texts.Explanation));
    QPushButton* keep = box.addButton(Q(texts.KeepSettingsButton), QMessageBox::AcceptRole);
    QPushButton* everything = box.addButton(Q(texts.RemoveEverythingButton), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(Q(texts.CancelButton), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == keep) {
        return umKeepSettings;
    }
    if (box.clickedButton() == everything) {
        return umRemoveEverything;
    }
    return std::nullopt;
}

void ShowMessage(const std::string& title, const std::string& message, const std::string& buttonTitle,
                 TAlertStyle style) {
    QMessageBox box(IconFor(style), Q(title), Q(title), QMessageBox::NoButton);
    box.setInformativeText(Q(message));
    QPushButton* done = box.addButton(Q(buttonTitle), QMessageBox::AcceptRole);
    box.setDefaultButton(done);
    box.setEscapeButton(done);
    box.exec();
}

} // namespace qv

#include "uSettingsWindow.h"

#include "uLocalization.h"
#include "uMain.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qv {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr THistoryKeep kKeepChoices[] = {THistoryKeep::hkMemory, THistoryKeep::hkFile, THistoryKeep::hkOff};

} // namespace

TSettingsWindow::TSettingsWindow(TForm1& form) : QWidget(&form, Qt::Window), FForm(form) {
    setObjectName(QStringLiteral("SettingsWindow"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout();
    lbl_keep = new QLabel(this);
    lbl_keep->setObjectName(QStringLiteral("lbl_keep"));
    cmb_keep = new QComboBox(this);
    cmb_keep->setObjectName(QStringLiteral("cmb_keep"));
    for (const THistoryKeep keep : kKeepChoices) {
        cmb_keep->addItem(QString(), static_cast<int>(keep));
    }
    lbl_keep->setBuddy(cmb_keep);
    fields->addRow(lbl_keep, cmb_keep);
    lbl_ignore_repeat = new QLabel(this);
    lbl_ignore_repeat->setObjectName(QStringLiteral("lbl_ignore_repeat"));
    spn_ignore_repeat = new QSpinBox(this);
    spn_ignore_repeat->setObjectName(QStringLiteral("spn_ignore_repeat"));
    spn_ignore_repeat->setRange(0, kMaxIgnoreRepeatSeconds);
    lbl_ignore_repeat->setBuddy(spn_ignore_repeat);
    fields->addRow(lbl_ignore_repeat, spn_ignore_repeat);
    layout->addLayout(fields);
    lbl_ignore_repeat_note = new QLabel(this);
    lbl_ignore_repeat_note->setObjectName(QStringLiteral("lbl_ignore_repeat_note"));
    lbl_ignore_repeat_note->setWordWrap(true);
    layout->addWidget(lbl_ignore_repeat_note);
    layout->addStretch(1);
    lbl_save_error = new QLabel(this);
    lbl_save_error->setObjectName(QStringLiteral("lbl_save_error"));
    lbl_save_error->setWordWrap(true);
    lbl_save_error->setStyleSheet(QStringLiteral("color: #C62828;"));
    lbl_save_error->hide();
    layout->addWidget(lbl_save_error);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btn_save = new QPushButton(this);
    btn_save->setObjectName(QStringLiteral("btn_save"));
    btn_save->setDefault(true);
    btn_close = new QPushButton(this);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_close);
    layout->addLayout(buttons);
    resize(460, 220);

    connect(btn_save, &QPushButton::clicked, this, &TSettingsWindow::btn_saveClick);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    ApplyLanguage();
    Load();
}

void TSettingsWindow::ApplyLanguage() {
    setWindowTitle(Q(LocalizedText(ltSettingsTitle)));
    lbl_keep->setText(Q(LocalizedText(ltSettingsKeep)));
    cmb_keep->setItemText(0, Q(LocalizedText(ltSettingsKeepMemory)));
    cmb_keep->setItemText(1, Q(LocalizedText(ltSettingsKeepFile)));
    cmb_keep->setItemText(2, Q(LocalizedText(ltSettingsKeepOff)));
    lbl_ignore_repeat->setText(Q(LocalizedText(ltSettingsIgnoreRepeat)));
    lbl_ignore_repeat_note->setText(Q(LocalizedText(ltSettingsIgnoreRepeatNote)));
    btn_save->setText(Q(LocalizedText(ltSettingsSave)));
    btn_close->setText(Q(LocalizedText(ltSettingsClose)));
}

void TSettingsWindow::Load() {
    const TScanSettings& settings = FForm.ScanSettings();
    cmb_keep->setCurrentIndex(cmb_keep->findData(static_cast<int>(settings.Keep)));
    spn_ignore_repeat->setValue(settings.IgnoreRepeatSeconds);
    lbl_save_error->clear();
    lbl_save_error->hide();
}

void TSettingsWindow::btn_saveClick() {
    TScanSettings settings;
    settings.Keep = static_cast<THistoryKeep>(cmb_keep->currentData().toInt());
    settings.IgnoreRepeatSeconds = spn_ignore_repeat->value();
    std::string error;
    if (FForm.ApplyScanSettings(settings, error)) {
        lbl_save_error->hide();
        close();
        return;
    }
    // The window stays open with the choice made, and says why it was not kept.
    lbl_save_error->setText(Q(FormatText(LocalizedText(ltLogSettingsSaveFailed), {error})));
    lbl_save_error->show();
}

} // namespace qv

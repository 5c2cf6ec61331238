#include "uSettingsWindow.h"

#include "uLocalization.h"
#include "uMain.h"
#include "uScanDelivery.h"
#include "uText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr THistoryKeep kKeepChoices[] = {THistoryKeep::hkMemory, THistoryKeep::hkFile, THistoryKeep::hkOff};
constexpr TPasteKeys kPasteKeysChoices[] = {TPasteKeys::pkAuto, TPasteKeys::pkCtrlV, TPasteKeys::pkCtrlShiftV,
                                            TPasteKeys::pkShiftInsert, TPasteKeys::pkType};

// What a choice is called: the keys themselves (this platform's names), `auto` and `type` in words.
std::string PasteKeysLabel(TPasteKeys keys) {
    switch (keys) {
    case TPasteKeys::pkAuto:
        return FormatText(LocalizedText(ltSettingsPasteKeysAuto),
                          {PasteMethodWord(TPasteMethod{}, kDeliveryOnMacOS)});
    case TPasteKeys::pkType:
        return LocalizedText(ltSettingsPasteKeysType);
    case TPasteKeys::pkCtrlV:
    case TPasteKeys::pkCtrlShiftV:
    case TPasteKeys::pkShiftInsert:
        break;
    }
    return PasteMethodWord(ResolvePasteMethod(keys, {}, kDeliveryOnMacOS), kDeliveryOnMacOS);
}

void FillPasteKeys(QComboBox* combo) {
    for (const TPasteKeys keys : kPasteKeysChoices) {
        combo->addItem(QString(), static_cast<int>(keys));
    }
}

void NamePasteKeys(QComboBox* combo) {
    for (int i = 0; i < combo->count(); ++i) {
        combo->setItemText(i, Q(PasteKeysLabel(static_cast<TPasteKeys>(combo->itemData(i).toInt()))));
    }
}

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
    lbl_ignore_repeat_note = new QLabel(this);
    lbl_ignore_repeat_note->setObjectName(QStringLiteral("lbl_ignore_repeat_note"));
    lbl_ignore_repeat_note->setWordWrap(true);
    fields->addRow(lbl_ignore_repeat_note);

    lbl_paste_keys = new QLabel(this);
    lbl_paste_keys->setObjectName(QStringLiteral("lbl_paste_keys"));
    cmb_paste_keys = new QComboBox(this);
    cmb_paste_keys->setObjectName(QStringLiteral("cmb_paste_keys"));
    FillPasteKeys(cmb_paste_keys);
    lbl_paste_keys->setBuddy(cmb_paste_keys);
    fields->addRow(lbl_paste_keys, cmb_paste_keys);
    lbl_type_note = new QLabel(this);
    lbl_type_note->setObjectName(QStringLiteral("lbl_type_note"));
    lbl_type_note->setWordWrap(true);
    fields->addRow(lbl_type_note);
    layout->addLayout(fields);

    chk_restore_clipboard = new QCheckBox(this);
    chk_restore_clipboard->setObjectName(QStringLiteral("chk_restore_clipboard"));
    layout->addWidget(chk_restore_clipboard);
    chk_hide_from_managers = new QCheckBox(this);
    chk_hide_from_managers->setObjectName(QStringLiteral("chk_hide_from_managers"));
    layout->addWidget(chk_hide_from_managers);

    lbl_rules = new QLabel(this);
    lbl_rules->setObjectName(QStringLiteral("lbl_rules"));
    layout->addWidget(lbl_rules);
    tbl_rules = new QTableWidget(0, 2, this);
    tbl_rules->setObjectName(QStringLiteral("tbl_rules"));
    tbl_rules->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_rules->setSelectionMode(QAbstractItemView::SingleSelection);
    tbl_rules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_rules->verticalHeader()->hide();
    tbl_rules->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tbl_rules->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tbl_rules->setMinimumHeight(110);
    lbl_rules->setBuddy(tbl_rules);
    layout->addWidget(tbl_rules, 1);
    auto* addRow = new QHBoxLayout();
    edt_rule_id = new QLineEdit(this);
    edt_rule_id->setObjectName(QStringLiteral("edt_rule_id"));
    cmb_rule_keys = new QComboBox(this);
    cmb_rule_keys->setObjectName(QStringLiteral("cmb_rule_keys"));
    FillPasteKeys(cmb_rule_keys);
    // Narrower than its longest choice (the list shows it whole), so that the id has room.
    cmb_rule_keys->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_rule_keys->setMinimumContentsLength(14);
    btn_rule_add = new QPushButton(this);
    btn_rule_add->setObjectName(QStringLiteral("btn_rule_add"));
    btn_rule_remove = new QPushButton(this);
    btn_rule_remove->setObjectName(QStringLiteral("btn_rule_remove"));
    addRow->addWidget(edt_rule_id, 1);
    addRow->addWidget(cmb_rule_keys);
    addRow->addWidget(btn_rule_add);
    addRow->addWidget(btn_rule_remove);
    layout->addLayout(addRow);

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
    resize(560, 520);

    connect(btn_save, &QPushButton::clicked, this, &TSettingsWindow::btn_saveClick);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
    connect(btn_rule_add, &QPushButton::clicked, this, &TSettingsWindow::btn_rule_addClick);
    connect(btn_rule_remove, &QPushButton::clicked, this, &TSettingsWindow::btn_rule_removeClick);
    connect(edt_rule_id, &QLineEdit::textChanged, this, &TSettingsWindow::UpdateRuleButtons);
    connect(edt_rule_id, &QLineEdit::returnPressed, this, &TSettingsWindow::btn_rule_addClick);
    connect(tbl_rules, &QTableWidget::itemSelectionChanged, this, &TSettingsWindow::UpdateRuleButtons);
    // A rule double-clicked comes into the fields below, where Add gives it other keys.
    connect(tbl_rules, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        edt_rule_id->setText(tbl_rules->item(row, 0)->text());
        cmb_rule_keys->setCurrentIndex(cmb_rule_keys->findData(tbl_rules->item(row, 1)->data(Qt::UserRole)));
        edt_rule_id->setFocus();
    });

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
    lbl_paste_keys->setText(Q(LocalizedText(ltSettingsPasteKeys)));
    NamePasteKeys(cmb_paste_keys);
    lbl_type_note->setText(Q(LocalizedText(ltSettingsTypeNote)));
    chk_restore_clipboard->setText(Q(LocalizedText(ltSettingsRestoreClipboard)));
    chk_hide_from_managers->setText(Q(LocalizedText(ltSettingsHideFromManagers)));
    lbl_rules->setText(Q(LocalizedText(ltSettingsRules)));
    tbl_rules->setHorizontalHeaderLabels(
        {Q(LocalizedText(ltSettingsRuleApplication)), Q(LocalizedText(ltSettingsRuleKeys))});
    for (int row = 0; row < tbl_rules->rowCount(); ++row) {
        QTableWidgetItem* keys = tbl_rules->item(row, 1);
        keys->setText(Q(PasteKeysLabel(static_cast<TPasteKeys>(keys->data(Qt::UserRole).toInt()))));
    }
    edt_rule_id->setPlaceholderText(Q(LocalizedText(ltSettingsRuleIdPlaceholder)));
    NamePasteKeys(cmb_rule_keys);
    btn_rule_add->setText(Q(LocalizedText(ltSettingsRuleAdd)));
    btn_rule_remove->setText(Q(LocalizedText(ltSettingsRuleRemove)));
    btn_save->setText(Q(LocalizedText(ltSettingsSave)));
    btn_close->setText(Q(LocalizedText(ltSettingsClose)));
}

void TSettingsWindow::Load() {
    const TScanSettings& settings = FForm.ScanSettings();
    cmb_keep->setCurrentIndex(cmb_keep->findData(static_cast<int>(settings.Keep)));
    spn_ignore_repeat->setValue(settings.IgnoreRepeatSeconds);
    const TDeliverySettings& delivery = settings.Delivery;
    cmb_paste_keys->setCurrentIndex(cmb_paste_keys->findData(static_cast<int>(delivery.PasteKeys)));
    chk_restore_clipboard->setChecked(delivery.RestoreClipboard);
    chk_hide_from_managers->setChecked(delivery.HideFromClipboardManagers);
    tbl_rules->setRowCount(0);
    for (const TApplicationPasteKeys& rule : delivery.Rules) {
        AddRuleRow(rule.ApplicationId, rule.Keys);
    }
    // The application that took the last scan is the likeliest one to want a rule.
    const std::string& last = FForm.LastApplicationId();
    const bool ruled = std::any_of(delivery.Rules.begin(), delivery.Rules.end(), [&last](const auto& rule) {
        return AsciiEqualsIgnoreCase(rule.ApplicationId, last);
    });
    edt_rule_id->setText(ruled ? QString() : Q(last));
    cmb_rule_keys->setCurrentIndex(0);
    lbl_save_error->clear();
    lbl_save_error->hide();
    UpdateRuleButtons();
}

void TSettingsWindow::AddRuleRow(const std::string& applicationId, TPasteKeys keys) {
    const int row = tbl_rules->rowCount();
    tbl_rules->insertRow(row);
    tbl_rules->setItem(row, 0, new QTableWidgetItem(Q(applicationId)));
    auto* item = new QTableWidgetItem(Q(PasteKeysLabel(keys)));
    item->setData(Qt::UserRole, static_cast<int>(keys));
    tbl_rules->setItem(row, 1, item);
}

void TSettingsWindow::btn_rule_addClick() {
    const std::string id = edt_rule_id->text().trimmed().toStdString();
    if (id.empty()) {
        return;
    }
    const auto keys = static_cast<TPasteKeys>(cmb_rule_keys->currentData().toInt());
    int row = 0;
    while (row < tbl_rules->rowCount() &&
           !AsciiEqualsIgnoreCase(tbl_rules->item(row, 0)->text().toStdString(), id)) {
        ++row;
    }
    if (row == tbl_rules->rowCount()) {
        AddRuleRow(id, keys);
    } else {
        QTableWidgetItem* item = tbl_rules->item(row, 1);
        item->setData(Qt::UserRole, static_cast<int>(keys));
        item->setText(Q(PasteKeysLabel(keys)));
    }
    tbl_rules->selectRow(row);
    edt_rule_id->clear();
    UpdateRuleButtons();
}

void TSettingsWindow::btn_rule_removeClick() {
    const QList<QTableWidgetItem*> selected = tbl_rules->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    tbl_rules->removeRow(selected.front()->row());
    UpdateRuleButtons();
}

void TSettingsWindow::UpdateRuleButtons() {
    btn_rule_add->setEnabled(!edt_rule_id->text().trimmed().isEmpty());
    btn_rule_remove->setEnabled(!tbl_rules->selectedItems().isEmpty());
}

void TSettingsWindow::btn_saveClick() {
    TScanSettings settings;
    settings.Keep = static_cast<THistoryKeep>(cmb_keep->currentData().toInt());
    settings.IgnoreRepeatSeconds = spn_ignore_repeat->value();
    TDeliverySettings& delivery = settings.Delivery;
    delivery.PasteKeys = static_cast<TPasteKeys>(cmb_paste_keys->currentData().toInt());
    delivery.RestoreClipboard = chk_restore_clipboard->isChecked();
    delivery.HideFromClipboardManagers = chk_hide_from_managers->isChecked();
    for (int row = 0; row < tbl_rules->rowCount(); ++row) {
        delivery.Rules.push_back(
            {tbl_rules->item(row, 0)->text().toStdString(),
             static_cast<TPasteKeys>(tbl_rules->item(row, 1)->data(Qt::UserRole).toInt())});
    }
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

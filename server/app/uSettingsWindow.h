// The settings window: where the scan history is kept (memory, also a file, off), how many seconds
// a repeated scan of the same text from the same phone is ignored, and how a scan goes into the
// focused application: the paste keys (with rules per application), whether the clipboard is put
// back after each scan and whether scans are hidden from clipboard managers. It shows the form's
// settings and hands the new ones to the form, which writes them into the language file.
#pragma once

#include "uPasteMethod.h"

#include <QWidget>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qv {

class TForm1;

class TSettingsWindow : public QWidget {
    Q_OBJECT

public:
    // A window of its own, owned by the form.
    explicit TSettingsWindow(TForm1& form);

    QLabel* lbl_keep = nullptr;
    QComboBox* cmb_keep = nullptr;
    QLabel* lbl_ignore_repeat = nullptr;
    QSpinBox* spn_ignore_repeat = nullptr;
    QLabel* lbl_ignore_repeat_note = nullptr;
    QLabel* lbl_paste_keys = nullptr;
    // The five choices, each with its TPasteKeys as item data.
    QComboBox* cmb_paste_keys = nullptr;
    QLabel* lbl_type_note = nullptr;
    QCheckBox* chk_restore_clipboard = nullptr;
    QCheckBox* chk_hide_from_managers = nullptr;
    QLabel* lbl_rules = nullptr;
    // One row per rule: the application id, and its keys (TPasteKeys as the item's user data).
    QTableWidget* tbl_rules = nullptr;
    // The id of a rule to add: offered as the application that received the last scan.
    QLineEdit* edt_rule_id = nullptr;
    QComboBox* cmb_rule_keys = nullptr;
    QPushButton* btn_rule_add = nullptr;
    QPushButton* btn_rule_remove = nullptr;
    // Why the last save failed; hidden while there is nothing to say.
    QLabel* lbl_save_error = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_close = nullptr;

    // Shows the form's current settings.
    void Load();
    void ApplyLanguage();
    void btn_saveClick();
    // Adds the rule of edt_rule_id with cmb_rule_keys; an id already listed (ASCII letter case
    // ignored) gets the new keys instead. Nothing for an empty id.
    void btn_rule_addClick();
    void btn_rule_removeClick();

private:
    void AddRuleRow(const std::string& applicationId, TPasteKeys keys);
    void UpdateRuleButtons();

    TForm1& FForm;
};

} // namespace qv

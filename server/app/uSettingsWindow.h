// The settings window: where the scan history is kept (memory, also a file, off) and how many
// seconds a repeated scan of the same text from the same phone is ignored. It shows the form's
// settings and hands the new ones to the form, which writes them into the language file.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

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
    // Why the last save failed; hidden while there is nothing to say.
    QLabel* lbl_save_error = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_close = nullptr;

    // Shows the form's current settings.
    void Load();
    void ApplyLanguage();
    void btn_saveClick();

private:
    TForm1& FForm;
};

} // namespace qv

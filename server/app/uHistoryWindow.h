// The scan history window: the scans of this run, newest first, with their time, phone, text
// (control characters shown as symbols), Return/Tab action, outcome and application. A selected
// scan can be copied, pasted again into the application that had the focus, or deleted; the
// whole history cleared or exported as CSV. The form holds the history; this window shows it.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTableWidget;

namespace qv {

class TForm1;

class THistoryWindow : public QWidget {
    Q_OBJECT

public:
    // A window of its own, owned by the form.
    explicit THistoryWindow(TForm1& form);

    QTableWidget* tbl_history = nullptr;
    QLabel* lbl_history_off = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_paste_again = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_export = nullptr;

    // Fills the list from the form's history, keeping the selected scan selected.
    void Refresh();
    void ApplyLanguage();
    // The id of the selected scan, if one is.
    std::optional<std::uint64_t> SelectedId() const;

    void btn_copyClick();
    void btn_paste_againClick();
    void btn_deleteClick();
    void btn_clearClick();
    void btn_exportClick();

    // The user's answers; tests replace them. Clear asks first; export asks for a file (empty:
    // cancelled).
    std::function<bool()> ConfirmClear;
    std::function<QString()> ChooseExportPath;
    // How long the window waits, once hidden, for the focus to go back to the application that
    // had it before the paste goes out.
    int FocusReturnMs = 300;

protected:
    // Copy and Delete keys on the list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateButtons();

    TForm1& FForm;
};

} // namespace qv

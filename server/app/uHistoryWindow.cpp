#include "uHistoryWindow.h"

#include "uLocalization.h"
#include "uMain.h"
#include "uProtocolGrammar.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

TLocalizedText OutcomeText(TScanOutcome outcome) {
    switch (outcome) {
    case TScanOutcome::soPasted:
        return ltOutcomePasted;
    case TScanOutcome::soTyped:
        return ltOutcomeTyped;
    case TScanOutcome::soNotTaken:
        return ltOutcomeNotTaken;
    case TScanOutcome::soFailed:
        return ltOutcomeFailed;
    case TScanOutcome::soRepeatIgnored:
        return ltOutcomeRepeatIgnored;
    }
    return ltOutcomeFailed;
}

enum TColumn : int { kTime, kPhone, kText, kAction, kOutcome, kApplication, kColumnCount };

QPushButton* MakeButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

THistoryWindow::THistoryWindow(TForm1& form) : QWidget(&form, Qt::Window), FForm(form) {
    setObjectName(QStringLiteral("HistoryWindow"));
    resize(760, 420);
    auto* layout = new QVBoxLayout(this);
    lbl_history_off = new QLabel(this);
    lbl_history_off->setObjectName(QStringLiteral("lbl_history_off"));
    layout->addWidget(lbl_history_off);
    tbl_history = new QTableWidget(0, kColumnCount, this);
    tbl_history->setObjectName(QStringLiteral("tbl_history"));
    tbl_history->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_history->setSelectionMode(QAbstractItemView::SingleSelection);
    tbl_history->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_history->verticalHeader()->hide();
    tbl_history->horizontalHeader()->setStretchLastSection(true);
    tbl_history->setWordWrap(false);
    layout->addWidget(tbl_history);
    auto* buttons = new QHBoxLayout();
    btn_copy = MakeButton(this, "btn_copy");
    btn_paste_again = MakeButton(this, "btn_paste_again");
    btn_delete = MakeButton(this, "btn_delete");
    btn_clear = MakeButton(this, "btn_clear");
    btn_export = MakeButton(this, "btn_export");
    for (QPushButton* button : {btn_copy, btn_paste_again, btn_delete}) {
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    buttons->addWidget(btn_clear);
    buttons->addWidget(btn_export);
    layout->addLayout(buttons);

    ConfirmClear = [this] {
        return QMessageBox::question(this, windowTitle(), Q(LocalizedText(ltHistoryConfirmClear)),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    ChooseExportPath = [this] {
        return QFileDialog::getSaveFileName(this, Q(LocalizedText(ltHistoryExport)),
                                            QDir::home().filePath(QStringLiteral("scan-history.csv")),
                                            QStringLiteral("CSV (*.csv)"));
    };

    connect(btn_copy, &QPushButton::clicked, this, &THistoryWindow::btn_copyClick);
    connect(btn_paste_again, &QPushButton::clicked, this, &THistoryWindow::btn_paste_againClick);
    connect(btn_delete, &QPushButton::clicked, this, &THistoryWindow::btn_deleteClick);
    connect(btn_clear, &QPushButton::clicked, this, &THistoryWindow::btn_clearClick);
    connect(btn_export, &QPushButton::clicked, this, &THistoryWindow::btn_exportClick);
    connect(tbl_history, &QTableWidget::itemSelectionChanged, this, &THistoryWindow::UpdateButtons);
    // The usual keys on the list: copy, delete.
    tbl_history->installEventFilter(this);
    connect(&form, &TForm1::HistoryChanged, this, &THistoryWindow::Refresh);

    ApplyLanguage();
    Refresh();
}

void THistoryWindow::ApplyLanguage() {
    setWindowTitle(Q(LocalizedText(ltHistoryTitle)));
    tbl_history->setHorizontalHeaderLabels(
        {Q(LocalizedText(ltHistoryColumnTime)), Q(LocalizedText(ltHistoryColumnPhone)),
         Q(LocalizedText(ltHistoryColumnText)), Q(LocalizedText(ltHistoryColumnAction)),
         Q(LocalizedText(ltHistoryColumnOutcome)), Q(LocalizedText(ltHistoryColumnApplication))});
    btn_copy->setText(Q(LocalizedText(ltHistoryCopy)));
    btn_paste_again->setText(Q(LocalizedText(ltHistoryPasteAgain)));
    btn_delete->setText(Q(LocalizedText(ltHistoryDelete)));
    btn_clear->setText(Q(LocalizedText(ltHistoryClear)));
    btn_export->setText(Q(LocalizedText(ltHistoryExport)));
    lbl_history_off->setText(Q(LocalizedText(ltHistoryOff)));
    Refresh();
}

void THistoryWindow::Refresh() {
    const std::optional<std::uint64_t> selected = SelectedId();
    const auto& entries = FForm.ScanHistory().Entries();
    tbl_history->setRowCount(static_cast<int>(entries.size()));
    int row = 0;
    int selectedRow = -1;
    for (const THistoryEntry& entry : entries) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.Time.time_since_epoch()).count());
        const QString cells[kColumnCount] = {time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                             Q(entry.Phone),
                                             Q(VisibleControlCharacters(entry.Text.str())),
                                             Q(LocalizedText(SubmitActionLabel(entry.Action))),
                                             Q(LocalizedText(OutcomeText(entry.Outcome))),
                                             Q(entry.Application)};
        for (int column = 0; column < kColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(entry.Id));
            tbl_history->setItem(row, column, item);
        }
        if (selected && *selected == entry.Id) {
            selectedRow = row;
        }
        ++row;
    }
    if (selectedRow >= 0) {
        tbl_history->selectRow(selectedRow);
    } else {
        tbl_history->clearSelection();
    }
    tbl_history->resizeColumnsToContents();
    lbl_history_off->setVisible(FForm.ScanSettings().Keep == THistoryKeep::hkOff);
    UpdateButtons();
}

std::optional<std::uint64_t> THistoryWindow::SelectedId() const {
    const QList<QTableWidgetItem*> items = tbl_history->selectedItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    return items.first()->data(Qt::UserRole).toULongLong();
}

bool THistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tbl_history && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            btn_copyClick();
            return true;
        }
        if (key->matches(QKeySequence::Delete)) {
            btn_deleteClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void THistoryWindow::UpdateButtons() {
    const bool selected = SelectedId().has_value();
    btn_copy->setEnabled(selected);
    btn_paste_again->setEnabled(selected);
    btn_delete->setEnabled(selected);
    const bool any = !FForm.ScanHistory().Entries().empty();
    btn_clear->setEnabled(any);
    btn_export->setEnabled(any);
}

void THistoryWindow::btn_copyClick() {
    if (const auto id = SelectedId()) {
        FForm.CopyHistoryEntry(*id);
    }
}

void THistoryWindow::btn_paste_againClick() {
    const auto id = SelectedId();
    if (!id) {
        return;
    }
    // The keys go to the focused application: this window steps aside first, so that the
    // application the user worked in gets the focus back.
    hide();
    QTimer::singleShot(FocusReturnMs, &FForm, [form = &FForm, id = *id] { form->PasteHistoryEntry(id); });
}

void THistoryWindow::btn_deleteClick() {
    if (const auto id = SelectedId()) {
        FForm.DeleteHistoryEntry(*id);
    }
}

void THistoryWindow::btn_clearClick() {
    if (FForm.ScanHistory().Entries().empty() || !ConfirmClear()) {
        return;
    }
    FForm.ClearHistory();
}

void THistoryWindow::btn_exportClick() {
    const QString path = ChooseExportPath();
    if (path.isEmpty()) {
        return;
    }
    std::string error;
    if (!FForm.ExportHistory(path.toStdString(), error)) {
        QMessageBox::warning(this, windowTitle(), Q(error));
    }
}

} // namespace qv

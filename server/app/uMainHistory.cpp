// The window's side of the scan history: recording each scan, the settings that govern it, and
// what the history window asks for (copy, paste again, delete, clear, export).
#include "uMain.h"
#include "uScopedFlag.h"
#include "uText.h"
#include "uWindowLook.h"

#include "uDurableFile.h"
#include "uHistoryCsv.h"
#include "uHistoryFile.h"
#include "uHistoryWindow.h"
#include "uPlatformInput.h"
#include "uProtocolGrammar.h"
#include "uScanDelivery.h"
#include "uSettingsWindow.h"

#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include <exception>

namespace qv {

namespace {

// Light line drawings for the dark header: a clock face (the history) and three sliders (the
// settings). Drawn at twice the size, so that they stay sharp on high-density screens.
QIcon HeaderIcon(bool history) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(look::kSubtitle), 3, Qt::SolidLine, Qt::RoundCap));
    if (history) {
        painter.drawEllipse(QRectF(4, 4, 24, 24));
        painter.drawLine(QPointF(16, 16), QPointF(16, 9));
        painter.drawLine(QPointF(16, 16), QPointF(21, 19));
    } else {
        for (int i = 0; i < 3; ++i) {
            const qreal y = 7 + i * 9;
            const qreal knob = i == 1 ? 20 : 11;
            painter.drawLine(QPointF(4, y), QPointF(28, y));
            painter.setBrush(QColor::fromRgba(look::kNavy));
            painter.drawEllipse(QPointF(knob, y), 3.5, 3.5);
        }
    }
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

} // namespace

void TForm1::CreateWindowButtons() {
    // The header card's right end is free: the title texts are centred and end well before it.
    // Two small buttons, one above the other, keep every documented control where it is.
    const auto make = [this](const char* name, bool history, QRect geometry) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setIcon(HeaderIcon(history));
        button->setIconSize(QSize(16, 16));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        button->setGeometry(geometry);
        return button;
    };
    btn_history = make("btn_history", true, QRect(556, 9, 26, 24));
    btn_settings = make("btn_settings", false, QRect(556, 36, 26, 24));
    connect(btn_history, &QToolButton::clicked, this, &TForm1::OpenHistoryWindow);
    connect(btn_settings, &QToolButton::clicked, this, &TForm1::OpenSettingsWindow);
}

void TForm1::LoadScanSettingsAtStart(bool languageFileRead) {
    std::vector<TSettingProblem> problems;
    std::string error;
    if (!LoadScanSettings(FScanSettings, problems, error) && languageFileRead) {
        AppendLog(FormatText(LocalizedText(ltLogSettingsLoadFailed), {ShownText(error)}));
    }
    for (const TSettingProblem& problem : problems) {
        AppendLog(FormatText(LocalizedText(ltLogSettingInvalid),
                             {problem.Section, problem.Key, ShownText(problem.Value), problem.DefaultValue}));
    }
}

void TForm1::RecordScan(const TScan& scan, const TSecretText& text, TScanOutcome outcome,
                        const std::string& application) {
    if (FScanSettings.Keep == THistoryKeep::hkOff) {
        return;
    }
    THistoryEntry entry;
    entry.Time = std::chrono::system_clock::now();
    entry.Phone = scan.DeviceName;
    entry.Text = text;
    entry.Action = NormalizedScanAction(scan.Action);
    entry.Outcome = outcome;
    entry.Application = application;
    if (FScanSettings.Keep == THistoryKeep::hkFile) {
        try {
            AppendHistoryFile(HistoryFilePath(), entry);
            FHistoryFileFailing = false;
        } catch (const std::exception& e) {
            // Once per run of failures: a full disk must not push everything else out of the log.
            if (!FHistoryFileFailing) {
                AppendLog(FormatText(LocalizedText(ltLogHistoryFileFailed), {ShownText(e.what())}));
            }
            FHistoryFileFailing = true;
        }
    }
    FScanHistory.Add(std::move(entry));
    emit HistoryChanged();
}

bool TForm1::ApplyScanSettings(const TScanSettings& settings, std::string& error) {
    if (!SaveScanSettings(settings, error)) {
        AppendLog(FormatText(LocalizedText(ltLogSettingsSaveFailed), {ShownText(error)}));
        return false;
    }
    FScanSettings = settings;
    if (settings.Keep == THistoryKeep::hkOff) {
        ClearHistory();
    }
    AppendLog(FormatText(LocalizedText(ltLogSettingsSaved),
                         {HistoryKeepWord(settings.Keep), std::to_string(settings.IgnoreRepeatSeconds)}));
    return true;
}

bool TForm1::CopyHistoryEntry(std::uint64_t id) {
    const THistoryEntry* entry = FScanHistory.Find(id);
    if (entry == nullptr) {
        return false;
    }
    std::string error;
    // A copy is a scan's text all the same: kept from clipboard managers as a scan is.
    const TClipboardMarks marks{false, FScanSettings.Delivery.HideFromClipboardManagers};
    if (!FPlatformInput->SetClipboardTextMarked(entry->Text.str(), marks, error)) {
        AppendLog(FormatText(LocalizedText(ltLogClipboardFailed), {ShownText(error)}));
        return false;
    }
    return true;
}

bool TForm1::PasteHistoryEntry(std::uint64_t id) {
    const THistoryEntry* entry = FScanHistory.Find(id);
    if (entry == nullptr || FFormDestroyed) {
        return false;
    }
    if (FPasteRunning) {
        // Inside the nested wait of another paste: two pastes must not share the clipboard.
        QTimer::singleShot(50, this, [this, id] { PasteHistoryEntry(id); });
        return true;
    }
    bool delivered = false;
    {
        const TScopedFlag pasting(FPasteRunning);
        const TScopedFlag holding(FHistoryPasteRunning);
        // Copied first: the entry may go while the paste waits for its target.
        const TSecretText text = entry->Text;
        const std::string action = entry->Action;
        const TScanDeliveryReport report =
            DeliverScanText(*FPlatformInput, text.str(), action, FScanSettings.Delivery);
        delivered = LogDelivery(report, FormatText(LocalizedText(ltLogHistoryPastedAgain),
                                                   {LocalizedText(SubmitActionLabel(action))}));
    }
    if (!FHeldSteps.empty()) {
        // Queued, not run here: a scan among them may itself wait in a nested loop, and the caller
        // (a button's click) should see its paste's end first.
        QTimer::singleShot(0, this, &TForm1::ReleaseHeldSteps);
    }
    return delivered;
}

void TForm1::RunPostedStep(std::function<void()> step) {
    if (FHistoryPasteRunning || !FHeldSteps.empty()) {
        FHeldSteps.push_back(std::move(step));
        return;
    }
    step();
}

void TForm1::ReleaseHeldSteps() {
    // A step may start another paste again (from a nested loop); the rest then waits for its end.
    while (!FHistoryPasteRunning && !FHeldSteps.empty()) {
        std::function<void()> step = std::move(FHeldSteps.front());
        FHeldSteps.pop_front();
        step();
    }
}

void TForm1::DeleteHistoryEntry(std::uint64_t id) {
    if (FScanHistory.Remove(id)) {
        emit HistoryChanged();
    }
}

void TForm1::ClearHistory() {
    FScanHistory.Clear();
    FRepeatFilter.Clear();
    emit HistoryChanged();
}

bool TForm1::ExportHistory(const std::string& path, std::string& error) {
    error.clear();
    std::string document = HistoryCsvDocument(FScanHistory);
    try {
        // The export holds scanned text: the user's alone, like the history file.
        WriteFileDurably(path, document, 0600);
    } catch (const std::exception& e) {
        WipeText(document);
        error = e.what();
        AppendLog(FormatText(LocalizedText(ltLogHistoryExportFailed), {ShownText(error)}));
        return false;
    }
    WipeText(document);
    AppendLog(FormatText(LocalizedText(ltLogHistoryExported),
                         {std::to_string(FScanHistory.Entries().size()), ShownText(path)}));
    return true;
}

THistoryWindow* TForm1::HistoryWindow() const {
    return FHistoryWindow.data();
}

TSettingsWindow* TForm1::SettingsWindow() const {
    return FSettingsWindow.data();
}

void TForm1::OpenHistoryWindow() {
    if (!FHistoryWindow) {
        FHistoryWindow = new THistoryWindow(*this);
    }
    FHistoryWindow->Refresh();
    FHistoryWindow->show();
    FHistoryWindow->raise();
    FHistoryWindow->activateWindow();
}

void TForm1::OpenSettingsWindow() {
    if (!FSettingsWindow) {
        FSettingsWindow = new TSettingsWindow(*this);
    }
    FSettingsWindow->Load();
    FSettingsWindow->show();
    FSettingsWindow->raise();
    FSettingsWindow->activateWindow();
}

} // namespace qv

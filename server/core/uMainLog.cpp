// The message log, the status line and the hand-over of work from worker threads.
#include "uHandOver.h"
#include "uMain.h"
#include "uSurface.h"

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

namespace qv {
namespace {

constexpr int kMaxLogLines = 500;
constexpr QRgb kStoppedColour = 0xFF72FFF2;
constexpr QRgb kStatusFill = 0xFF071A3D;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// One log line is one line of the memo: line breaks inside a message become line separators,
// which wrap the same way but keep the line count honest.
QString OneLine(const std::string& message) {
    QString text = Q(message);
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

} // namespace

void TForm1::AppendLog(const std::string& message) {
    QTextDocument* document = mmo->document();
    // The view and the caret stay where the user left them.
    const int caret = mmo->textCursor().position();
    const int anchor = mmo->textCursor().anchor();
    const int scroll = mmo->verticalScrollBar()->value();
    int removed = 0;

    QTextCursor cursor(document);
    while (LogLineCount() > kMaxLogLines - 1) {
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        removed += cursor.selectionEnd() - cursor.selectionStart();
        cursor.removeSelectedText();
    }

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const bool first = LogLineCount() == 0;
    cursor.movePosition(QTextCursor::End);
    if (!first) {
        cursor.insertBlock();
    }
    const QString line = stamp + QStringLiteral("  ") + OneLine(message);
    cursor.insertText(line);

    QTextCursor restored(document);
    restored.setPosition(qMax(0, anchor - removed));
    restored.setPosition(qMax(0, caret - removed), QTextCursor::KeepAnchor);
    mmo->setTextCursor(restored);
    mmo->verticalScrollBar()->setValue(scroll);

    if (!FLogExpanded) {
        btn_toggle_log->setText(
            Q(FormatText(LocalizedText(ltShowLogCount), {std::to_string(LogLineCount())})));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
    }
    emit LogLineAppended(line);
}

void TForm1::LogFromWorker(const std::string& message) {
    if (QThread::currentThread() == thread()) {
        if (!FStopping) {
            AppendLog(message);
        }
        return;
    }
    if (FStopping) {
        return;
    }
    std::lock_guard<std::mutex> formLock(FFormLock);
    FPendingLogMessage = message;
    try {
        RunOnMainThreadAndWait([this] { AppendLog(FPendingLogMessage); });
    } catch (...) {
        FPendingLogMessage.clear();
        throw;
    }
    FPendingLogMessage.clear();
}

bool TForm1::RunOnMainThreadAndWait(const std::function<void()>& step) {
    if (QThread::currentThread() == thread()) {
        if (FStopping) {
            return false;
        }
        step();
        return true;
    }
    // Posted with the form as context: a call still queued when the form goes is dropped with it.
    return RunPostedAndWait(
        FStopping,
        [this](std::function<void()> call) {
            QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
        },
        step);
}

void TForm1::SetStatus(bool running, TLocalizedText key) {
    QColor colour = Qt::white;
    if (running) {
        FStatusText = ltStatusRunning;
    } else if (key != ltNone && key != ltStatusStopped) {
        FStatusText = key;
    } else {
        FStatusText = ltStatusStopped;
        colour = QColor::fromRgba(kStoppedColour);
    }
    SetTextColour(lbl_status, colour);
    surface_status->SetFill(QColor::fromRgba(kStatusFill));
    lbl_status->setText(Q(LocalizedText(FStatusText)));
}

void TForm1::UpdateLogPanel() {
    lay_log_content->setVisible(FLogExpanded);
    if (FLogExpanded) {
        btn_toggle_log->setText(Q(LocalizedText(ltCollapseLog)));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
        card_log->resize(card_log->width(), 216);
    } else {
        btn_toggle_log->setText(
            Q(FormatText(LocalizedText(ltShowLogCount), {std::to_string(LogLineCount())})));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
        card_log->resize(card_log->width(), 62);
    }
    ApplyWindowSize();
}

void TForm1::btn_toggle_logClick() {
    FLogExpanded = !FLogExpanded;
    UpdateLogPanel();
}

} // namespace qv

// The message log, the status line, and the way onto the main thread that the scanner link posts to.
#include "uMain.h"
#include "uSurface.h"
#include "uWindowLook.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <functional>
#include <utility>

namespace qv {
namespace {

using namespace look;

constexpr int kMaxLogLines = 500;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// One log line is one line of the memo: line breaks inside a message become line separators,
// which wrap the same way but keep the line count honest. (Outside text has been through ShownText
// before it gets here; a paragraph separator would start a block of its own.)
QString OneLine(const std::string& message) {
    QString text = Q(message);
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

// Runs a step each time a widget is shown, with its window or on its own.
class TShowWatcher final : public QObject {
public:
    TShowWatcher(QWidget* widget, std::function<void()> onShow)
        : QObject(widget), FOnShow(std::move(onShow)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            FOnShow();
        }
        return false;
    }

private:
    std::function<void()> FOnShow;
};

} // namespace

void TForm1::AppendLog(const std::string& message) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString line = stamp + QStringLiteral("  ") + OneLine(message);
    FLogLines.push_back(line);
    if (FLogLines.size() > static_cast<std::size_t>(kMaxLogLines)) {
        FLogLines.pop_front();
    }
    FLogLinesNotShown = qMin(FLogLinesNotShown + 1, kMaxLogLines);
    // Off screen (the window in the tray, or the log collapsed) the memo waits until it is shown:
    // laying out lines nobody sees cost a busy server more than the requests that logged them.
    if (mmo->isVisible()) {
        ShowNewLogLines();
    }

    if (!FLogExpanded) {
        btn_toggle_log->setText(
            Q(FormatText(LocalizedText(ltShowLogCount), {std::to_string(LogLineCount())})));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
    }
    emit LogLineAppended(line);
}

void TForm1::WatchLogView() {
    new TShowWatcher(mmo, [this] { ShowNewLogLines(); });
}

void TForm1::ShowNewLogLines() {
    if (FLogLinesNotShown == 0) {
        return;
    }
    const int added = FLogLinesNotShown;
    FLogLinesNotShown = 0;
    QStringList lines;
    for (auto line = FLogLines.end() - added; line != FLogLines.end(); ++line) {
        lines.append(*line);
    }

    QTextDocument* document = mmo->document();
    const QTextCursor view = mmo->textCursor();
    const int caret = view.position();
    const int anchor = view.anchor();
    const int scroll = mmo->verticalScrollBar()->value();
    const int oldEnd = document->characterCount() - 1;
    const int shown = document->isEmpty() ? 0 : document->blockCount();
    const int dropped = qBound(0, shown + added - kMaxLogLines, shown);

    // The cursor is only ever placed by position, and inside one edit block: moving it by blocks
    // or lines, or placing it outside an edit, makes Qt lay out and shape the line it is on. As one
    // edit, the removal and the insertion reach the layout as one change.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    int removed = 0;
    if (dropped > 0) {
        removed = dropped == shown ? oldEnd : document->findBlockByNumber(dropped).position();
        cursor.setPosition(0);
        cursor.setPosition(removed, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    const bool empty = document->isEmpty();
    cursor.setPosition(document->characterCount() - 1);
    cursor.insertText((empty ? QString() : QStringLiteral("\n")) + lines.join(QLatin1Char('\n')));
    cursor.endEditBlock();

    // The view and the caret stay where the user left them. The document keeps the caret in place
    // through the removal (at the start, when its line went), but a caret or selection end where the
    // new lines went in is carried along by the insertion, so it is put back.
    const int keptCaret = qMax(0, caret - removed);
    const int keptAnchor = qMax(0, anchor - removed);
    const int insertedAt = oldEnd - removed;
    if (keptCaret == insertedAt || keptAnchor == insertedAt) {
        QTextCursor restored(document);
        restored.setPosition(keptAnchor);
        restored.setPosition(keptCaret, QTextCursor::KeepAnchor);
        mmo->setTextCursor(restored);
    }
    if (mmo->verticalScrollBar()->value() != scroll) {
        mmo->verticalScrollBar()->setValue(scroll);
    }
}

void TForm1::PostToMainThread(std::function<void()> step) {
    if (QThread::currentThread() == thread()) {
        step();
        return;
    }
    // The window is the context: a step still queued when the window goes is dropped with it.
    QMetaObject::invokeMethod(
        this, [this, step = std::move(step)]() mutable { RunPostedStep(std::move(step)); },
        Qt::QueuedConnection);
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
    surface_status->SetFill(QColor::fromRgba(kNavy));
    lbl_status->setText(Q(LocalizedText(FStatusText)));
}

void TForm1::UpdateLogPanel() {
    lay_log_content->setVisible(FLogExpanded);
    if (FLogExpanded) {
        btn_toggle_log->setText(Q(LocalizedText(ltCollapseLog)));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
        card_log->resize(card_log->width(), kLogCardOpenHeight);
    } else {
        btn_toggle_log->setText(
            Q(FormatText(LocalizedText(ltShowLogCount), {std::to_string(LogLineCount())})));
        lbl_toggle_log_action->setText(btn_toggle_log->text());
        card_log->resize(card_log->width(), kLogCardClosedHeight);
    }
    ApplyWindowSize();
}

void TForm1::btn_toggle_logClick() {
    FLogExpanded = !FLogExpanded;
    UpdateLogPanel();
}

} // namespace qv

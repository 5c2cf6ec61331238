// What the window tests share: options with the recording platform input and the system's ports, a
// fresh home folder per test, and log-line helpers.
#pragma once

#include "uLocalization.h"
#include "uMain.h"
#include "uPlatformInput.h"
#include "uRecordingPlatformInput.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace QTest {
// Failure messages that show the texts compared.
template <> inline char* toString(const std::string& text) {
    return qstrdup(text.c_str());
}
} // namespace QTest

namespace qv::test {

// A row for each language the window speaks, in the column "language" (an int of TAppLanguage).
inline void AddLanguageRows() {
    QTest::addColumn<int>("language");
    QTest::newRow("zh-TW") << int(alTraditionalChinese);
    QTest::newRow("en") << int(alEnglish);
    QTest::newRow("ja") << int(alJapanese);
}

// The window's text for `key` in the language of such a row.
inline QString TextIn(TLocalizedText key, int language) {
    return QString::fromStdString(LocalizedTextIn(key, static_cast<TAppLanguage>(language)));
}

// The pastes the window asked for, refused ones included, each as the clipboard's text at that
// moment, " + ", the action.
inline std::vector<std::string> PastesAsked(const TRecordingPlatformInput& input) {
    std::vector<std::string> pastes;
    std::string clipboard;
    for (const TRecordingPlatformInput::TCall& call : input.Calls()) {
        using enum TRecordingPlatformInput::TCallKind;
        if ((call.Kind == ckSetClipboardText || call.Kind == ckSetClipboardTextMarked) && call.Succeeded) {
            clipboard = call.Text;
        } else if (call.Kind == ckPasteAndSubmit || call.Kind == ckPasteWithShortcut) {
            pastes.push_back(clipboard + " + " + call.SubmitAction);
        } else if (call.Kind == ckTypeAndSubmit) {
            pastes.push_back(call.Text + " + " + call.SubmitAction);
        }
    }
    return pastes;
}

// Makes sure a worker thread of a test has ended before the test returns, also after a failed
// check: stops the server and lets the main thread serve what the worker still waits for.
class TWorkerReaper {
public:
    TWorkerReaper(TForm1& form, std::vector<std::future<void>>& workers) : FForm(form), FWorkers(workers) {}
    ~TWorkerReaper() {
        FForm.StopServer();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (std::future<void>& worker : FWorkers) {
            while (worker.valid() &&
                   worker.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < deadline) {
                QCoreApplication::processEvents();
            }
        }
    }
    TWorkerReaper(const TWorkerReaper&) = delete;
    TWorkerReaper& operator=(const TWorkerReaper&) = delete;

private:
    TForm1& FForm;
    std::vector<std::future<void>>& FWorkers;
};

inline TServerOptions FakeOptions(bool trusted = true, bool tray = true) {
    TServerOptions options;
    // Ports the system picks, so that neither a server running on this machine nor another test
    // meets this one on a port (ServerPort() tells which); the update check stays off.
    options.TcpPort = 0;
    options.DiscoveryPort = 0;
    options.Arguments = {"--update-manifest="};
    // Hints of their own, so that a test sees which of the two the window showed.
    auto input = std::make_shared<TRecordingPlatformInput>();
    input->SetPermission(trusted);
    input->SetHint("hint of the platform");
    input->SetPermissionHint("hint returned by the permission check");
    options.PlatformInput = input;
    options.SystemTrayAvailable = tray;
    return options;
}

// The recording input of options that FakeOptions made.
inline std::shared_ptr<TRecordingPlatformInput> RecordingInput(const TServerOptions& options) {
    return std::dynamic_pointer_cast<TRecordingPlatformInput>(options.PlatformInput);
}

// A steady clock that a test can move: the real one plus an offset. The form's pairing window
// measures its expiry on it.
class TMovableClock {
public:
    TSteadyClock Clock() const {
        return [offset = FOffset] {
            return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset->load());
        };
    }
    std::chrono::steady_clock::time_point Now() const { return Clock()(); }
    void Shift(std::chrono::nanoseconds by) { FOffset->fetch_add(by.count()); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> FOffset = std::make_shared<std::atomic<std::int64_t>>(0);
};

// A new, empty home folder for the lifetime of the object; the language back at its default.
class TFreshHome {
public:
    TFreshHome() {
        qputenv("HOME", FDir.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        SetCurrentLanguage(alTraditionalChinese);
    }
    QString Path() const { return FDir.path(); }
    QString File(const QString& name) const { return FDir.filePath(name); }

private:
    QTemporaryDir FDir;
};

// "yyyy-mm-dd hh:nn:ss", two spaces, the message.
inline bool HasTimeStamp(const std::string& line) {
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  "));
    return stamp.match(QString::fromStdString(line)).hasMatch();
}

inline std::string MessageOf(const std::string& line) {
    return line.size() >= 21 ? line.substr(21) : line;
}

inline std::vector<std::string> Messages(const TForm1& form) {
    std::vector<std::string> messages;
    for (const std::string& line : form.LogLines()) {
        messages.push_back(MessageOf(line));
    }
    return messages;
}

// Start-up queues the first update check (switched off by FakeOptions); its two lines arrive from
// a worker thread. Waiting for them keeps them out of the lines a test counts afterwards.
inline void SettleUpdateCheck(const TForm1& form) {
    const auto done = [&form] {
        for (const std::string& message : Messages(form)) {
            for (TAppLanguage language : {alTraditionalChinese, alEnglish, alJapanese}) {
                if (message == LocalizedTextIn(ltUpdateNotConfigured, language)) {
                    return true;
                }
            }
        }
        return false;
    };
    QTRY_VERIFY(done());
}

} // namespace qv::test

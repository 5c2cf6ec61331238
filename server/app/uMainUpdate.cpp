// The update check as the main window runs it: one check at a time on a worker thread of its own,
// its outcome handed back to the main thread, the status bar's update button, and the hourly timer.
#include "uMain.h"

#include "uDownloadURL.h"
#include "uPlatformShell.h"
#include "uSurface.h"
#include "uText.h"
#include "uUpdateCheckLifetime.h"
#include "uUpdateCheckWorker.h"
#include "uUpdateChecker.h"

#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace qv {
namespace {

// Runs `action` when the scope ends, also when an exception passes.
template <typename Action> class TOnExit {
public:
    explicit TOnExit(Action action) : FAction(std::move(action)) {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    Action FAction;
};

} // namespace

void TForm1::AttachUpdateCheckLifetime() {
    FUpdateCheckLifetime = TUpdateCheckLifetime::Create(static_cast<IUpdateCheckTarget*>(this));
}

void TForm1::DetachUpdateCheckLifetime() {
    if (FUpdateCheckLifetime) {
        // Waits for an outcome being handed over; none is handed over after it.
        FUpdateCheckLifetime->SetTarget(nullptr);
        FUpdateCheckLifetime.reset();
    }
    // A check still on the network ends at once; its thread is joined here, so no check is inside
    // libcurl when the process exits.
    FUpdateCheckWorker.Cancel();
    FUpdateCheckWorker.Join();
}

// The status bar shows the version label, or the update button instead of it.
void TForm1::SetUpdateAvailable(bool available) {
    btn_check_update->setVisible(available);
    lbl_current_version->setVisible(!available);
}

void TForm1::StartUpdateCheck() {
    if (FUpdateCheckInProgress) {
        return;
    }
    // After teardown there is no guard left to hand to a worker.
    if (!FUpdateCheckLifetime) {
        return;
    }
    FUpdateCheckInProgress = true;
    try {
        AppendLog(LocalizedText(ltLogUpdateChecking));
        const char* environmentValue = std::getenv("QUORVANE_UPDATE_MANIFEST_URL");
        std::string address =
            ResolveUpdateManifestURL(FOptions.Arguments, environmentValue != nullptr ? environmentValue : "",
                                     DefaultUpdateManifestURL());
        // The step the worker queues onto the main thread asks the guard for the window again: the
        // teardown may have run meanwhile (on quitting, the object outlives its teardown), and then
        // the outcome is dropped. Should the window be deleted first, Qt drops the step with it.
        FUpdateCheckWorker.Start(std::move(address), FUpdateCheckLifetime,
                                 [this](IUpdateCheckTarget&,
                                        const std::shared_ptr<IUpdateCheckLifetime>& lifetime,
                                        TUpdateCheckStatus status, const TUpdateInfo& info) {
                                     QMetaObject::invokeMethod(
                                         this,
                                         [lifetime, status, info] {
                                             if (IUpdateCheckTarget* window = lifetime->GetTarget()) {
                                                 window->HandleUpdateCheckResult(status, info);
                                             }
                                         },
                                         Qt::QueuedConnection);
                                 });
    } catch (const std::exception& e) {
        AppendLog(FormatText(LocalizedText(ltUpdateCheckFailed), {ShownText(e.what())}));
        FUpdateCheckInProgress = false;
    }
}

void TForm1::HandleUpdateCheckResult(TUpdateCheckStatus status, const TUpdateInfo& info) {
    const TOnExit done([this] { FUpdateCheckInProgress = false; });
    switch (status) {
    case ucsNotConfigured:
        AppendLog(LocalizedText(ltUpdateNotConfigured));
        break;
    case ucsCurrent:
        FUpdateDownloadURL.clear();
        FUpdateLatestVersion.clear();
        FUpdateCurrentVersion = ShownText(info.CurrentVersion);
        lbl_current_version->setText(QString::fromStdString("v" + FUpdateCurrentVersion));
        SetUpdateAvailable(false);
        AppendLog(FormatText(LocalizedText(ltUpdateCurrent), {FUpdateCurrentVersion}));
        break;
    case ucsAvailable:
        FUpdateDownloadURL = info.DownloadURL;
        // The version comes from the update server: it reaches the log and a message box as shown.
        FUpdateLatestVersion = ShownText(info.LatestVersion);
        FUpdateCurrentVersion = ShownText(info.CurrentVersion);
        SetUpdateAvailable(true);
        AppendLog(
            FormatText(LocalizedText(ltUpdateAvailable), {FUpdateLatestVersion, FUpdateCurrentVersion}));
        break;
    case ucsFailed:
        // The status line, reason phrase and errors are the update server's or the system's words.
        AppendLog(FormatText(LocalizedText(ltUpdateCheckFailed), {ShownText(info.ErrorMessage)}));
        break;
    }
}

void TForm1::btn_check_updateClick() {
    if (FUpdateDownloadURL.empty()) {
        SetUpdateAvailable(false);
        return;
    }
    btn_check_update->setEnabled(false);
    // The window may be torn down while a message box is open; the button itself lives on.
    const QPointer<QWidget> button = btn_check_update;
    const TOnExit enable([button] {
        if (button) {
            button->setEnabled(true);
        }
    });

    // Copies: a check that ends while a message box is open may change the fields.
    const std::string url = FUpdateDownloadURL;
    const std::string announcement =
        FormatText(LocalizedText(ltUpdateAvailable), {FUpdateLatestVersion, FUpdateCurrentVersion});
    AppendLog(announcement);
    ShowUpdateMessage(announcement);

    // The address comes from the manifest, which is outside input: only a web page is opened.
    std::string error;
    if (!IsOpenableDownloadURL(url, error) || !OpenDownloadPage(url, error)) {
        const std::string failure = FormatText(LocalizedText(ltUpdateOpenFailed), {ShownText(error)});
        AppendLog(failure);
        ShowUpdateMessage(failure);
    }
}

void TForm1::tmr_update_checkTimer() {
    StartUpdateCheck();
}

void TForm1::ShowUpdateMessage(const std::string& text) {
    QMessageBox::information(this, windowTitle(), QString::fromStdString(text));
}

bool TForm1::OpenDownloadPage(const std::string& url, std::string& error) {
    return TPlatformShell::OpenURL(url, error);
}

} // namespace qv

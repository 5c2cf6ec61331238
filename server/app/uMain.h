// TForm1: the one window of the server, and the host of the scanner link. It owns the paired-device
// store, the scanner link (which owns the listener, the discovery responder and the pairing window),
// the tray shell and the update check, and shows what the link reports: the log, the status line,
// the pairing card with its QR code. All its files are in this folder.
//
// Threads: every method runs on the main thread. The scanner link reaches it only through the host
// interface: steps posted onto the main thread, a scan handed over as a value (the connection
// thread waits for its outcome), log lines and pairing results queued without waiting.
#pragma once

#include "uLocalization.h"
#include "uRepeatFilter.h"
#include "uScanHistory.h"
#include "uScanSettings.h"
#include "uScannerLink.h"
#include "uUpdateCheckTarget.h"
#include "uUpdateCheckWorker.h"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace qv {

class TFaceButton;
class THistoryWindow;
class TPairingStore;
class TSettingsWindow;
class TPlatformInput;
class TPlatformShell;
class TSurface;

// "1.0.3": the version of this program.
const char* ProductVersion();

// What a server instance is started with. The defaults are the documented values; tests pass
// other ports and fakes so that several instances can run side by side without a display.
struct TServerOptions {
    // The first port the listener tries; it moves up one port at a time from here. 0: a free port
    // the system picks, as tests ask for (ServerPort() tells which).
    int TcpPort = 8888;
    // The port of the discovery responder; 0: the system picks one.
    int DiscoveryPort = 45888;
    // Clipboard and key strokes; null: the backend of this platform (CreateDefaultPlatformInput).
    std::shared_ptr<TPlatformInput> PlatformInput;
    // Started by the login item ("--autostart"): hide to the tray once start-up has run.
    bool StartedAutomatically = false;
    // The command-line arguments after the program path, as given; the update check reads
    // "--update-manifest=" from them.
    std::vector<std::string> Arguments;
    // Whether the desktop offers a system tray; unset: ask the desktop. Without one, closing the
    // window minimises it.
    std::optional<bool> SystemTrayAvailable;
    // The address the pairing code offers; unset: the network stack's choice.
    TLocalAddressLookup LocalAddressLookup;
    // The clock of the pairing window's expiry; unset: the steady clock.
    TSteadyClock SteadyNow;
    // The security file must be this server's alone: start-up fails when its lock is held
    // elsewhere (TPairingStore::RequireFileLock). Off only for a test's second window on the same
    // home folder, made to see what the next start reads; that window's store only reads.
    bool RequireStoreLock = true;
};

class TForm1 : public QWidget, private IScannerLinkHost, private IUpdateCheckTarget {
    Q_OBJECT

public:
    explicit TForm1(TServerOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // ---- Components. Each one's object name is its field name. ----
    QTimer* tmr_update_check = nullptr;
    QTimer* tmr_pairing = nullptr;
    TSurface* surface_window_background = nullptr;
    TSurface* card_header = nullptr;
    QLabel* lbl_title = nullptr;
    QLabel* lbl_subtitle = nullptr;
    TSurface* card_connection = nullptr;
    QCheckBox* chk_startup = nullptr;
    QLabel* lbl_language = nullptr;
    QComboBox* cmb_language = nullptr;
    TSurface* surface_language_windows = nullptr;
    QLabel* lbl_language_arrow = nullptr;
    QLabel* lbl_language_selection = nullptr;
    TSurface* card_qr = nullptr;
    QLabel* lbl_qr_title = nullptr;
    QLabel* lbl_pair_status = nullptr;
    TSurface* frame_qrcode = nullptr;
    QLabel* img_qrcode = nullptr;
    TFaceButton* btn_pair_device = nullptr;
    TSurface* surface_pair_device = nullptr;
    QLabel* lbl_pair_device_action = nullptr;
    TFaceButton* btn_forget_devices = nullptr;
    TSurface* surface_forget_devices = nullptr;
    QLabel* lbl_forget_devices_action = nullptr;
    TSurface* card_log = nullptr;
    TFaceButton* btn_toggle_log = nullptr;
    TSurface* surface_toggle_log = nullptr;
    QLabel* lbl_toggle_log_action = nullptr;
    QWidget* lay_log_content = nullptr;
    QPlainTextEdit* mmo = nullptr;
    QWidget* statbar = nullptr;
    TSurface* surface_status = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_current_version = nullptr;
    TFaceButton* btn_check_update = nullptr;
    TSurface* surface_check_update = nullptr;
    QLabel* lbl_check_update_action = nullptr;
    // Beyond the documented controls: they open the scan history and the settings, in the header
    // card's right end, where no documented control lies.
    QToolButton* btn_history = nullptr;
    QToolButton* btn_settings = nullptr;

    // ---- Form events ----
    // Start-up; the constructor runs it once the components exist.
    void FormCreate();
    // Each time the window is shown: the local address, then the layout.
    void FormShow();
    // The close request: refused, the window goes to the tray instead.
    void FormClose(QCloseEvent* event);
    // Shutdown, in reverse order of creation. Runs once, after the event loop has returned
    // (RunUntilExit), or else when the form is destroyed; never from inside the event loop.
    void FormDestroy();
    void FormResize();

    // ---- Message log and status line ----
    // Adds one time-stamped line (at most 500 are kept) and refreshes the count on the button.
    void AppendLog(const std::string& message) override;
    void SetStatus(bool running, TLocalizedText key);
    void UpdateLogPanel();
    void btn_toggle_logClick();

    // ---- Languages ----
    void FillLanguageCombo();
    void ApplyLanguageTexts();
    void cmb_languageChange();

    // ---- Layout and fonts ----
    void ApplyWindowSize();
    void ApplyFonts();
    void ApplyControlFont(const QString& family, QWidget* control, const QColor& colour, bool bold, int size);
    void ApplyLayout();
    // The font family of a language on this platform.
    static QString FontFamilyFor(TAppLanguage language);

    // ---- Start at login ----
    void SyncStartupCheckBox();
    void chk_startupChange();

    // ---- The scanner link, as the window hosts it ----
    void RefreshLocalAddress();
    void StartServer();
    void StopServer();
    bool IsListenerActive() const;
    // A scan handed over by a connection thread: logs it and delivers it as the delivery settings
    // ask for the focused application (pasted with its keys, or typed) with its Return or Tab. True
    // when every step succeeded.
    bool ProcessReceivedScan(const TScan& scan) override;
    // The outcome of a PAIR request, as the card and the log show it.
    void ShowPairingResult(const TPairingResult& result) override;

    // ---- Pairing card ----
    void OpenPairingWindow();
    void ClosePairingWindow();
    void UpdatePairingStatus();
    void ApplyPairingLayout(bool active, bool animate);
    // Draws the QR code the link gives for the open window into img_qrcode, or clears it.
    void RenderPairingQRCode();
    void DrawQRCode(const std::string& payload);
    // img_qrcode: 1 x 1 pixel, opaque white.
    void ClearQRCodeImage();
    void btn_pair_deviceClick();
    void btn_forget_devicesClick();
    void tmr_pairingTimer();

    // ---- Update check ----
    void SetUpdateAvailable(bool available);
    void StartUpdateCheck();
    void HandleUpdateCheckResult(TUpdateCheckStatus status, const TUpdateInfo& info) override;
    void btn_check_updateClick();
    void tmr_update_checkTimer();

    // ---- Scan history and its settings ----
    // Opens (or brings forward) the history window and the settings window.
    void OpenHistoryWindow();
    void OpenSettingsWindow();
    // Saves the settings into the language file and uses them from the next scan on; "off" also
    // empties the history. False, with the reason logged and in `error`, when the file cannot be
    // written; the settings in use then stay as they were.
    [[nodiscard]] bool ApplyScanSettings(const TScanSettings& settings, std::string& error);
    // The entry's text onto the clipboard (marked for clipboard managers as the settings say);
    // false (logged) when the clipboard refuses it.
    bool CopyHistoryEntry(std::uint64_t id);
    // The entry's text delivered into the focused application as a scan is, with the entry's Return
    // or Tab. While a scan is being pasted it waits for that paste to end (and answers true); a
    // scan that arrives meanwhile waits for this one.
    bool PasteHistoryEntry(std::uint64_t id);
    void DeleteHistoryEntry(std::uint64_t id);
    void ClearHistory();
    // Writes the history as CSV to `path` (mode 0600); false with the reason.
    [[nodiscard]] bool ExportHistory(const std::string& path, std::string& error);
    const TScanHistory& ScanHistory() const { return FScanHistory; }
    const TScanSettings& ScanSettings() const { return FScanSettings; }
    // The last application a scan or a paste again was delivered to; empty until one is known.
    const std::string& LastApplicationId() const { return FLastApplicationId; }
    // Steps from the connection threads held back while a paste again runs (see FHeldSteps).
    std::size_t HeldStepCount() const { return FHeldSteps.size(); }
    // Null until first opened.
    THistoryWindow* HistoryWindow() const;
    TSettingsWindow* SettingsWindow() const;

    // ---- Read access, for the other units and for tests ----
    const TServerOptions& Options() const { return FOptions; }
    TPlatformShell* PlatformShell() const { return FPlatformShell.get(); }
    // Null once shutdown has run.
    TPairingStore* PairingStore() const { return FPairingStore.get(); }
    TScannerLink* Link() const { return FLink.get(); }
    TPlatformInput* PlatformInput() const { return FPlatformInput.get(); }
    // True from the start of shutdown on.
    bool Stopping() const { return FLink == nullptr || FLink->Stopping(); }
    bool LogExpanded() const { return FLogExpanded; }
    bool PairingLayoutActive() const { return FPairingLayoutActive; }
    TLocalizedText StatusText() const { return FStatusText; }
    int ServerPort() const { return FLink ? FLink->ServerPort() : 0; }
    bool FormDestroyed() const { return FFormDestroyed; }
    bool UpdateCheckInProgress() const { return FUpdateCheckInProgress; }
    const std::string& UpdateDownloadURL() const { return FUpdateDownloadURL; }
    const std::string& UpdateLatestVersion() const { return FUpdateLatestVersion; }
    const std::string& UpdateCurrentVersion() const { return FUpdateCurrentVersion; }
    // The guard a running check holds; null once shutdown has run.
    std::shared_ptr<IUpdateCheckLifetime> UpdateCheckLifetime() const { return FUpdateCheckLifetime; }
    // The lines of the log, oldest first.
    int LogLineCount() const;
    std::vector<std::string> LogLines() const;

signals:
    // Each line AppendLog adds, time stamp included, as the log panel shows it.
    void LogLineAppended(const QString& line);
    // The scan history gained, lost or changed entries.
    void HistoryChanged();

protected:
    void showEvent(QShowEvent* event) override;
    // Activation: where a desktop asks the user before keys may go out, the window asks once it is
    // shown and in front (a dialog from a program in the background may be refused).
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Watches the application for a quit request (see FQuitRequested).
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The update button's two ways out of the program; tests replace them. The modal message box
    // returns when the user closes it; the download page goes to the system's browser.
    virtual void ShowUpdateMessage(const std::string& text);
    [[nodiscard]] virtual bool OpenDownloadPage(const std::string& url, std::string& error);

private:
    // The host's way onto the main thread: queued behind the window's events, dropped with the
    // window; at once when called on the main thread itself.
    void PostToMainThread(std::function<void()> step) override;

    // The steps of FormCreate, in its order.
    void OpenStoreAndLink();
    void ResetFormState();
    void AttachPlatform();
    void ApplyFirstTexts();
    void LogStartState(bool languageLoaded, const std::string& languageError);
    void ArmInputPermission();
    void QueueFirstSteps();

    // The components with their places and looks (what a form resource holds), by card.
    void CreateComponents();
    void CreateHeaderCard();
    void CreateConnectionCard();
    void CreatePairingCard();
    void CreateLogCard();
    void CreateStatusBar();
    void CreateWindowButtons();
    // The scan settings from the language file at start-up; each bad value logged once. A file
    // that could not be read is logged only when the language's own line has not said so.
    void LoadScanSettingsAtStart(bool languageFileRead);
    // Adds the scan to the history (unless it is off) and, when kept in a file, appends it there
    // before the phone is answered.
    void RecordScan(const TScan& scan, const TSecretText& text, TScanOutcome outcome,
                    const std::string& application = {});
    // The log lines of a delivery: the earlier clipboard that could not be read, the application
    // and the keys, the outcome (`delivered` on success), what putting the clipboard back came to.
    // True when delivered.
    bool LogDelivery(const TScanDeliveryReport& report, const std::string& delivered);
    // A step posted from a connection thread: run now, or held while a paste again runs.
    void RunPostedStep(std::function<void()> step);
    void ReleaseHeldSteps();
    void ConnectHandlers();
    void PlaceStatusBar();
    // The log memo: brought up to date each time it is shown, and its update.
    void WatchLogView();
    void ShowNewLogLines();
    // The update-check lifetime guard: made at start-up; cleared at shutdown, when the running check
    // is also cancelled and its thread joined.
    void AttachUpdateCheckLifetime();
    void DetachUpdateCheckLifetime();
    // The permission for key strokes: checked (prompt: the system may ask the user now), and when
    // its answer changed, one log line and the tray's hint say what it is and what to do.
    void CheckInputPermission(bool prompt);
    // Asks with the prompt when the window was shown since the last ask, is in front, and the
    // permission is missing.
    void AskInputPermissionIfDue();

    // ---- State, in the documented order ----
    bool FLogExpanded = false;
    // The line the last permission check logged (the hint of the platform when granted, else what
    // to do), and whether the window was shown since its last ask.
    std::string FPermissionLine;
    bool FPermissionGranted = false;
    bool FPermissionAskDue = false;
    bool FPermissionFirstShowAsked = false;
    // Off during a start at login until its hide has run.
    bool FPermissionAskAllowed = false;
    // The log's lines, oldest first, time stamps included. The memo shows them while it is on
    // screen; the newest FLogLinesNotShown of them reach it when it is next shown.
    std::deque<QString> FLogLines;
    int FLogLinesNotShown = 0;
    std::unique_ptr<TPlatformShell> FPlatformShell;
    std::unique_ptr<TPairingStore> FPairingStore;
    // The scanner link: made right after the store, freed before it.
    std::unique_ptr<TScannerLink> FLink;
    bool FPairingLayoutActive = false;
    bool FApplyingWindowSize = false;
    bool FUpdatingStartupControl = false;
    bool FUpdatingLanguageControl = false;
    bool FUpdateCheckInProgress = false;
    std::shared_ptr<IUpdateCheckLifetime> FUpdateCheckLifetime;
    // The thread of the running check; cancelled and joined at shutdown.
    TUpdateCheckWorker FUpdateCheckWorker;
    std::string FUpdateDownloadURL;
    std::string FUpdateLatestVersion;
    std::string FUpdateCurrentVersion;
    TLocalizedText FStatusText = ltStatusStopped;

    // ---- Beyond the documented fields ----
    TServerOptions FOptions;
    // Clipboard and key strokes (the options' backend, or this platform's).
    std::shared_ptr<TPlatformInput> FPlatformInput;
    bool FCloseHandlerAttached = true;
    // A quit request of the application (Command+Q, the Dock, logout or shutdown, a session's end)
    // is under way: Qt closes every window first and drops the quit when one refuses, so the close
    // it asks for is accepted rather than turned into a hide. Cleared again if the quit was refused
    // elsewhere and the event loop goes on.
    bool FQuitRequested = false;
    bool FFormDestroyed = false;
    bool FCentred = false;
    TScanHistory FScanHistory;
    TScanSettings FScanSettings;
    TRepeatFilter FRepeatFilter;
    QPointer<THistoryWindow> FHistoryWindow;
    QPointer<TSettingsWindow> FSettingsWindow;
    // A scan or a history entry is being pasted.
    bool FPasteRunning = false;
    // A history entry is being pasted. The backend may wait for its target in a nested event loop,
    // where a scan handed over by a connection thread would run and share the clipboard with it;
    // that thread waits for its step, so the step cannot wait here. Such steps (and every step
    // posted after them, to keep their order) are held until the paste ends and then run in order.
    bool FHistoryPasteRunning = false;
    std::deque<std::function<void()>> FHeldSteps;
    std::string FLastApplicationId;
    // The last append to the history file failed (and was logged).
    bool FHistoryFileFailing = false;
};

// Runs the application's event loop until the tray's exit entry (or a termination signal) ends it,
// then shuts the window down, outside the loop: nothing of the shutdown can then run inside a
// nested loop (a paste waiting for its target) that the exit interrupted. Returns the loop's code.
int RunUntilExit(TForm1& form);

} // namespace qv

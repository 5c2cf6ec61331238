// TForm1: the one window of the server and the controller of the whole process. It owns the
// listener, the discovery responder, the paired-device store, the tray shell and the update check,
// and every field that crosses threads. Other folders add the controller operations they own
// (listener and protocol, pairing window, update flow) as further source files of this class.
//
// Threads: every method runs on the main thread unless its comment says otherwise. A worker hands
// work to the main thread only through the hand-off fields, under the form lock (FFormLock), with
// RunOnMainThreadAndWait; the main thread never takes the form lock.
#pragma once

#include "uLocalization.h"
#include "uStoppingFlag.h"
#include "uTcpLineServer.h"
#include "uUdpResponder.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace qv {

class IUpdateCheckLifetime;
enum class TUpdateCheckStatus : unsigned char;
struct TUpdateInfo;
class TFaceButton;
class TPairingStore;
class TPlatformInput;
class TPlatformShell;
class TSurface;

// "1.0.3": the version of this program.
const char* ProductVersion();

// What a server instance is started with. The defaults are the documented values; tests pass
// other ports and fakes so that several instances can run side by side without a display.
struct TServerOptions {
    // The first port the listener tries; it moves up one port at a time from here.
    int tcpPort = 8888;
    // The port of the discovery responder.
    int discoveryPort = 45888;
    // Clipboard and key strokes; null: the backend of this platform (CreateDefaultPlatformInput).
    std::shared_ptr<TPlatformInput> platformInput;
    // Started by the login item ("--autostart"): hide to the tray once start-up has run.
    bool startedAutomatically = false;
    // The command-line arguments after the program path, as given; the update check reads
    // "--update-manifest=" from them.
    std::vector<std::string> arguments;
    // Whether the desktop offers a system tray; unset: ask the desktop. Without one, closing the
    // window minimises it.
    std::optional<bool> systemTrayAvailable;
};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(TServerOptions options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // ---- Components. Each one's object name is its field name. ----
    // The TCP listener; made by the first StartServer, its connection handler is idtcpsrvr1Execute.
    std::unique_ptr<TTcpLineServer> idtcpsrvr1;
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

    // ---- Form events ----
    // Start-up; the constructor runs it once the components exist.
    void FormCreate();
    // Each time the window is shown: the local address, then the layout.
    void FormShow();
    // The close request: refused, the window goes to the tray instead.
    void FormClose(QCloseEvent* event);
    // Shutdown, in reverse order of creation. Runs once: when the application is about to quit
    // (the tray's exit entry), or else when the form is destroyed.
    void FormDestroy();
    void FormResize();

    // ---- Message log and status line ----
    // Adds one time-stamped line (at most 500 are kept) and refreshes the count on the button.
    void AppendLog(const std::string& message);
    // Any thread: hands the line to AppendLog on the main thread and waits for it. Dropped, without
    // waiting, once FStopping is set.
    void LogFromWorker(const std::string& message);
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

    // ---- Hand-over from worker threads ----
    // Any thread: runs `step` on the main thread and waits until it has run; an exception it raises
    // comes back here. Returns false, without running the step, when FStopping is set before the
    // step starts; a waiting worker is released as soon as FStopping is set. On the main thread the
    // step runs at once. Callers hold the form lock while they use the hand-off fields.
    bool RunOnMainThreadAndWait(const std::function<void()>& step);

    // ---- Listener, discovery and local address (added with the listener) ----
    void RefreshLocalAddress();
    void StartServer();
    void StopServer();
    // Whether `idtcpsrvr1` is active. Virtual so that a test can run the pairing card without one.
    virtual bool IsListenerActive() const;
    std::string GetLocalIPAddress();
    void StartDiscovery();
    void StopDiscovery();
    // On the discovery thread: the reply to one datagram, or nothing to stay silent.
    std::optional<std::string> DiscoveryUDPRead(std::string_view datagram, const TDatagramSender& sender);
    // On a connection thread: one request line and the exchange it starts.
    void idtcpsrvr1Execute(TLineConnection& AContext);
    void HandlePairRequest(TLineConnection& AContext, const std::string& ALine);
    void HandleSecureSession(TLineConnection& AContext, const std::string& ALine, const std::string& APeerIP);
    // Main thread, for a waiting connection thread: the pairing outcome, the scan delivery.
    void ShowPairingResult();
    void ApplyPendingScan();
    bool ProcessReceivedScan(const std::string& AText, const std::string& AAction,
                             const std::string& ADeviceName, const std::string& AClientIP);

    // ---- Pairing window (added with the pairing window) ----
    void OpenPairingWindow();
    void ClosePairingWindow();
    void UpdatePairingStatus();
    void ApplyPairingLayout(bool active, bool animate);
    // The text the QR code of the open window shows; empty when no window is open or the address
    // or port is not known yet.
    std::string PairingPayloadText() const;
    // Draws the payload of the open window into img_qrcode, or clears it when there is none.
    void RenderPairingQRCode();
    void DrawQRCode(const std::string& payload);
    // img_qrcode: 1 x 1 pixel, opaque white.
    void ClearQRCodeImage();
    void btn_pair_deviceClick();
    void btn_forget_devicesClick();
    void tmr_pairingTimer();

    // ---- Update check (added with the update flow) ----
    void SetUpdateAvailable(bool available);
    void StartUpdateCheck();
    void HandleUpdateCheckResult(TUpdateCheckStatus status, const TUpdateInfo& info);
    void btn_check_updateClick();
    void tmr_update_checkTimer();

    // ---- Read access, for the other units and for tests ----
    const TServerOptions& Options() const { return FOptions; }
    TPlatformShell* PlatformShell() const { return FPlatformShell.get(); }
    TPairingStore* PairingStore() const { return FPairingStore.get(); }
    TPlatformInput* PlatformInput() const { return FPlatformInput.get(); }
    bool Stopping() const { return FStopping; }
    bool LogExpanded() const { return FLogExpanded; }
    TLocalizedText StatusText() const { return FStatusText; }
    int ServerPort() const { return FServerPort.load(); }
    bool FormDestroyed() const { return FFormDestroyed; }
    // The lines of the log, oldest first.
    int LogLineCount() const;
    std::vector<std::string> LogLines() const;

signals:
    // Each line AppendLog adds, time stamp included, as the log panel shows it.
    void LogLineAppended(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // The update button's two ways out of the program; tests replace them. The modal message box
    // returns when the user closes it; the download page goes to the system's browser.
    virtual void ShowUpdateMessage(const std::string& text);
    virtual bool OpenDownloadPage(const std::string& url, std::string& error);

    // ---- State, in the documented order. Protected so that test fixtures can reach it. ----
    TStoppingFlag FStopping;
    bool FLogExpanded = false;
    // The log's lines, oldest first, time stamps included. The memo shows them while it is on
    // screen; the newest FLogLinesNotShown of them reach it when it is next shown.
    std::deque<QString> FLogLines;
    int FLogLinesNotShown = 0;
    // Hand-off slots, written by connection threads under the form lock.
    std::string FPendingClientIP;
    std::string FPendingReceivedMessage;
    std::string FPendingSubmitAction;
    std::string FPendingDeviceName;
    bool FPendingProcessSucceeded = false;
    std::string FPendingLogMessage;
    bool FPendingPairAccepted = false;
    std::string FPendingPairDeviceName;
    std::string FPendingPairError;
    std::unique_ptr<TPlatformShell> FPlatformShell;
    std::unique_ptr<TPairingStore> FPairingStore;
    // Guards FPairingId, FPairingSecret and FPairingExpiresAt, and nothing else.
    std::unique_ptr<std::mutex> FPairingLock;
    std::string FPairingId;
    std::string FPairingSecret;
    // The moment the pairing window closes; the epoch (a default value) while none is open.
    std::chrono::system_clock::time_point FPairingExpiresAt{};
    bool FPairingLayoutActive = false;
    // The discovery responder while it runs.
    std::unique_ptr<TUdpResponder> FDiscoveryServer;
    std::string FIPAddress;
    // Written by the main thread, read by other threads without a lock.
    std::atomic<int> FServerPort{0};
    bool FApplyingWindowSize = false;
    bool FUpdatingStartupControl = false;
    bool FUpdatingLanguageControl = false;
    bool FUpdateCheckInProgress = false;
    std::shared_ptr<IUpdateCheckLifetime> FUpdateCheckLifetime;
    std::string FUpdateDownloadURL;
    std::string FUpdateLatestVersion;
    std::string FUpdateCurrentVersion;
    TLocalizedText FStatusText = ltStatusStopped;

    // ---- Beyond the documented fields ----
    TServerOptions FOptions;
    // Clipboard and key strokes (the options' backend, or this platform's).
    std::shared_ptr<TPlatformInput> FPlatformInput;
    // The form lock: taken by worker threads around each hand-over, never by the main thread.
    std::mutex FFormLock;

private:
    // The components with their places and looks (what a form resource holds).
    void CreateComponents();
    void ConnectHandlers();
    void PlaceStatusBar();
    // The log memo: brought up to date each time it is shown, and its update.
    void WatchLogView();
    void ShowNewLogLines();
    // The update-check lifetime guard: made at start-up, cleared at shutdown (with the update flow).
    void AttachUpdateCheckLifetime();
    void DetachUpdateCheckLifetime();

    bool FCloseHandlerAttached = true;
    bool FFormDestroyed = false;
    bool FCentred = false;
};

} // namespace qv

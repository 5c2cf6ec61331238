// Start-up and shutdown of the controller, and the window events.
#include "uMain.h"
#include "uWindowLook.h"

#include "uLanguageSettings.h"
#include "uPairingStore.h"
#include "uPlatformInput.h"
#include "uPlatformShell.h"
#include "uSurface.h"
#include "uText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>

namespace qv {
namespace {

TScannerLinkOptions LinkOptionsOf(const TServerOptions& options) {
    TScannerLinkOptions link;
    link.TcpPort = options.TcpPort;
    link.DiscoveryPort = options.DiscoveryPort;
    link.LocalAddressLookup = options.LocalAddressLookup;
    link.SteadyNow = options.SteadyNow;
    return link;
}

} // namespace

const char* ProductVersion() {
    return QUORVANE_VERSION;
}

TForm1::TForm1(TServerOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), FOptions(std::move(options)) {
    CreateComponents();
    ConnectHandlers();
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::ConnectHandlers() {
    connect(tmr_update_check, &QTimer::timeout, this, &TForm1::tmr_update_checkTimer);
    connect(tmr_pairing, &QTimer::timeout, this, &TForm1::tmr_pairingTimer);
    connect(btn_toggle_log, &QPushButton::clicked, this, &TForm1::btn_toggle_logClick);
    connect(btn_pair_device, &QPushButton::clicked, this, &TForm1::btn_pair_deviceClick);
    connect(btn_forget_devices, &QPushButton::clicked, this, &TForm1::btn_forget_devicesClick);
    connect(btn_check_update, &QPushButton::clicked, this, &TForm1::btn_check_updateClick);
    connect(chk_startup, &QCheckBox::toggled, this, &TForm1::chk_startupChange);
    connect(cmb_language, &QComboBox::currentIndexChanged, this, &TForm1::cmb_languageChange);
}

void TForm1::FormCreate() {
    // First, so that a start that fails on the security file says why in the user's language.
    std::string languageError;
    const bool languageLoaded = LoadLanguageSetting(languageError);
    OpenStoreAndLink();
    ResetFormState();
    FillLanguageCombo();
    AttachPlatform();
    ApplyFirstTexts();
    LogStartState(languageLoaded, languageError);
    ArmInputPermission();
    if (!FPlatformShell->SystemTrayAvailable()) {
        AppendLog(LocalizedText(ltLogNoSystemTray));
    }
    RefreshLocalAddress();
    StartServer();
    QueueFirstSteps();
}

void TForm1::OpenStoreAndLink() {
    FPairingStore = std::make_unique<TPairingStore>();
    if (FOptions.RequireStoreLock) {
        FPairingStore->RequireFileLock();
    }
    // The link holds the pairing window and its lock; nothing of it runs before StartServer.
    FLink = std::make_unique<TScannerLink>(static_cast<IScannerLinkHost&>(*this), *FPairingStore,
                                           LinkOptionsOf(FOptions));
}

void TForm1::ResetFormState() {
    FPairingLayoutActive = false;
    FLogExpanded = false;
    FApplyingWindowSize = false;
    FUpdatingStartupControl = false;
    FUpdatingLanguageControl = false;
    FUpdateCheckInProgress = false;

    AttachUpdateCheckLifetime();
    FUpdateDownloadURL.clear();
    FUpdateLatestVersion.clear();
    FUpdateCurrentVersion.clear();
    FStatusText = ltStatusStopped;

    lbl_current_version->setText(QStringLiteral("v" QUORVANE_VERSION));
    SetUpdateAvailable(false);
    tmr_update_check->setInterval(look::kUpdateCheckInterval);
    tmr_update_check->start();
    tmr_pairing->stop();
}

// The paste backend, the tray or menu-bar shell with its entries, the icon and the close shortcut.
void TForm1::AttachPlatform() {
    FPlatformInput = FOptions.PlatformInput ? FOptions.PlatformInput
                                            : std::shared_ptr<TPlatformInput>(CreateDefaultPlatformInput());
    const bool trayAvailable =
        FOptions.SystemTrayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    FPlatformShell = std::make_unique<TPlatformShell>(
        this, [this] { FCloseHandlerAttached = false; }, trayAvailable);
    FPlatformShell->Initialize();
    FPlatformShell->AddWindowEntries([this] { OpenHistoryWindow(); }, [this] { OpenSettingsWindow(); });
    setWindowIcon(TPlatformShell::ApplicationIcon());
    // Command+W (Ctrl+W or Ctrl+F4 elsewhere) does what the window's close button does.
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    connect(closeShortcut, &QShortcut::activated, this, [this] {
        if (FPlatformShell) {
            FPlatformShell->MinimizeToSystemArea();
        }
    });
    QCoreApplication::instance()->installEventFilter(this);
}

void TForm1::ApplyFirstTexts() {
    mmo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ApplyLanguageTexts();
    ApplyWindowSize();
    SyncStartupCheckBox();
}

void TForm1::LogStartState(bool languageLoaded, const std::string& languageError) {
    AppendLog(LocalizedText(ltLogAppStarted));
    if (!languageLoaded) {
        AppendLog(FormatText(LocalizedText(ltLogLanguageLoadFailed), {ShownText(languageError)}));
    }
    if (const std::string route = FPlatformInput->RouteLogLine(); !route.empty()) {
        AppendLog(route);
    }
    LoadScanSettingsAtStart(languageLoaded);
}

void TForm1::ArmInputPermission() {
    // A start at login shows nothing by itself: the log and the tray say how to grant what is
    // missing, and the window asks once the user opens it.
    CheckInputPermission(!FOptions.StartedAutomatically);
    // That was the ask of the first show; a start at login asks at the first show.
    FPermissionFirstShowAsked = !FOptions.StartedAutomatically;
    FPermissionAskAllowed = !FOptions.StartedAutomatically;
    FPlatformInput->SetPermissionChangedHandler([this, guard = QPointer<TForm1>(this)] {
        if (guard && !FFormDestroyed) {
            CheckInputPermission(false);
        }
    });
}

// After the window exists and the event loop runs, in this order.
void TForm1::QueueFirstSteps() {
    QMetaObject::invokeMethod(
        this, [this] { ApplyLayout(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this] { StartUpdateCheck(); }, Qt::QueuedConnection);
    if (FOptions.StartedAutomatically) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (FPlatformShell) {
                    FPlatformShell->MinimizeToSystemArea();
                }
                // From now on a show is the user's, who may be asked.
                FPermissionAskAllowed = true;
            },
            Qt::QueuedConnection);
    }
}

void TForm1::FormShow() {
    RefreshLocalAddress();
    ApplyLayout();
    if (FPermissionFirstShowAsked) {
        FPermissionFirstShowAsked = false;
    } else {
        FPermissionAskDue = true;
        AskInputPermissionIfDue();
    }
}

void TForm1::CheckInputPermission(bool prompt) {
    std::string hint;
    const bool granted = FPlatformInput->CheckAccessibilityPermission(prompt, hint);
    const std::string line = granted ? FPlatformInput->PlatformInputHint() : hint;
    const bool changed = line != FPermissionLine || granted != FPermissionGranted;
    FPermissionGranted = granted;
    FPermissionLine = line;
    if (changed) {
        AppendLog(line);
        if (FPlatformShell) {
            FPlatformShell->SetTrayHint(granted ? std::string() : line);
        }
    }
}

void TForm1::AskInputPermissionIfDue() {
    if (!FPermissionAskAllowed || !FPermissionAskDue || FPermissionGranted || FFormDestroyed ||
        !isVisible() || !isActiveWindow()) {
        return;
    }
    FPermissionAskDue = false;
    CheckInputPermission(true);
}

void TForm1::FormClose(QCloseEvent* event) {
    event->ignore();
    if (FPlatformShell) {
        FPlatformShell->MinimizeToSystemArea();
    }
}

void TForm1::FormDestroy() {
    if (FFormDestroyed) {
        return;
    }
    FFormDestroyed = true;
    QCoreApplication::instance()->removeEventFilter(this);
    if (FPlatformInput) {
        FPlatformInput->SetPermissionChangedHandler({});
    }
    tmr_update_check->stop();
    tmr_pairing->stop();
    DetachUpdateCheckLifetime();
    StopServer();
    // Each field is cleared before its object goes (unique_ptr::reset); the link refers to the
    // store, so it goes first.
    FPlatformShell.reset();
    FLink.reset();
    FPairingStore.reset();
}

void TForm1::FormResize() {
    ApplyWindowSize();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    FormShow();
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        AskInputPermissionIfDue();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FCloseHandlerAttached && !FQuitRequested) {
        FormClose(event);
    } else {
        event->accept();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks the application itself: a Quit event, or on macOS before Qt 6.5 a close event sent
    // to the application object.
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::Quit || event->type() == QEvent::Close)) {
        FQuitRequested = true;
        // Runs only if the event loop goes on, that is if something else refused the quit.
        QTimer::singleShot(0, this, [this] { FQuitRequested = false; });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceStatusBar();
    FormResize();
}

int TForm1::LogLineCount() const {
    return static_cast<int>(FLogLines.size());
}

int RunUntilExit(TForm1& form) {
    const int code = QApplication::exec();
    form.FormDestroy();
    return code;
}

std::vector<std::string> TForm1::LogLines() const {
    std::vector<std::string> lines;
    lines.reserve(FLogLines.size());
    for (const QString& line : FLogLines) {
        lines.push_back(line.toStdString());
    }
    return lines;
}

} // namespace qv

#include "uPlatformShell.h"

#include "uDurableFile.h"
#include "uHomePath.h"
#include "uLocalization.h"
#include "uStartAtLogin.h"
#include "uText.h"

#if defined(__APPLE__)
#include "macos/uShellMac.h"
#endif

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

// The icons live in a static library: its resource initializer must be referenced to be linked in.
static void InitShellResources() {
    Q_INIT_RESOURCE(quorvane);
}

namespace qv {
namespace {

const char* const kProductName = "Quorvane Server";
// Shown instead of the icon when the icon file is missing or cannot be decoded.
const char* const kFallbackGlyph = "\u25A6";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The image of a file that exists (a link to one counts) and decodes; else a null image.
QImage ReadImage(const QString& path) {
    const QFileInfo file(path);
    return file.exists() && file.isFile() ? QImage(file.absoluteFilePath()) : QImage();
}

// "dir/name@2x.png" for "dir/name.png".
QString DoubleResolutionTwin(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return dot > slash ? path.left(dot) + QStringLiteral("@2x") + path.mid(dot)
                       : path + QStringLiteral("@2x");
}

#if !defined(__APPLE__)
// Linux trays do not tint template images as the macOS menu bar does, and a black glyph would
// vanish on a dark panel: the template is painted in the product blue, which reads on both.
QPixmap Tinted(const QImage& mask) {
    QImage tinted = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), QColor(0xFF168BFFu));
    painter.end();
    return QPixmap::fromImage(tinted);
}
#endif

// The menu-bar icon: the image at its own size and, when there is one, its double-resolution
// twin, so that each display picks its own. The macOS menu bar tints a template (a mask) for
// light and dark bars; elsewhere it is painted in the product blue.
QIcon TemplateIcon(const QImage& image, const QImage& twice) {
    QIcon icon;
    for (const QImage* each : {&image, &twice}) {
        if (each->isNull()) {
            continue;
        }
#if defined(__APPLE__)
        icon.addPixmap(QPixmap::fromImage(*each));
#else
        icon.addPixmap(Tinted(*each));
#endif
    }
#if defined(__APPLE__)
    icon.setIsMask(true);
#endif
    return icon;
}

QIcon GlyphIcon() {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font;
    font.setPixelSize(30);
    painter.setFont(font);
#if defined(__APPLE__)
    painter.setPen(Qt::black);
#else
    painter.setPen(QColor(0xFF168BFFu));
#endif
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromUtf8(kFallbackGlyph));
    painter.end();
    QIcon icon(pixmap);
    icon.setIsMask(true);
    return icon;
}

} // namespace

TPlatformShell::TPlatformShell(QWidget* form, std::function<void()> detachCloseHandler,
                               bool systemTrayAvailable, const std::string& statusIconPath)
    : FForm(form), FDetachCloseHandler(std::move(detachCloseHandler)),
      FSystemTrayAvailable(systemTrayAvailable),
      FStatusIconPath(statusIconPath.empty() ? StatusIconPath() : statusIconPath) {
    InitShellResources();
}

TPlatformShell::~TPlatformShell() {
    SetListening(false);
    RemoveStatusItem();
}

void TPlatformShell::ConfigureFixedMainWindow() {}

void TPlatformShell::ApplyLanguage() {
    if (FShowMenuItem != nullptr) {
        FShowMenuItem->setText(Q(LocalizedText(ltTrayShow)));
    }
    if (FExitMenuItem != nullptr) {
        FExitMenuItem->setText(Q(LocalizedText(ltTrayExit)));
    }
    if (FHistoryMenuItem != nullptr) {
        FHistoryMenuItem->setText(Q(LocalizedText(ltTrayHistory)));
    }
    if (FSettingsMenuItem != nullptr) {
        FSettingsMenuItem->setText(Q(LocalizedText(ltTraySettings)));
    }
}

void TPlatformShell::Initialize() {
    CreateStatusItem();
#if defined(__APPLE__)
    // Opening the app from Finder, Launchpad or the Dock while it runs hidden: LaunchServices sends
    // the running copy a reopen event, which Qt passes on as the application becoming active
    // (also when it already was). A hidden server then shows its window.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && MacApplicationHidden()) {
            ShowMainWindow();
        }
    });
#endif
}

void TPlatformShell::PrepareHiddenStart() {
#if defined(__APPLE__)
    // Qt makes the application a regular one (Dock icon) when it starts; a start at login goes
    // straight to the menu bar, before any window exists, so that the Dock never shows it.
    MacSetDockIconVisible(false);
#endif
}

QString TPlatformShell::TrayToolTip() const {
    const QString name = QString::fromUtf8(kProductName);
    return FTrayHint.empty() ? name : name + QStringLiteral("\n") + Q(FTrayHint);
}

void TPlatformShell::SetTrayHint(const std::string& hint) {
    FTrayHint = hint;
    if (FStatusItem) {
        FStatusItem->setToolTip(TrayToolTip());
    }
}

void TPlatformShell::SetListening(bool listening) {
#if defined(__APPLE__)
    if (listening && FActivity == nullptr) {
        FActivity = MacBeginUserActivity("Quorvane Server receives scans from paired phones");
    } else if (!listening && FActivity != nullptr) {
        MacEndUserActivity(FActivity);
        FActivity = nullptr;
    }
#else
    FListening = listening;
#endif
}

void TPlatformShell::AddWindowEntries(std::function<void()> openHistory, std::function<void()> openSettings) {
    if (!FStatusMenu || FHistoryMenuItem != nullptr) {
        return;
    }
    FHistoryMenuItem = new QAction(Q(LocalizedText(ltTrayHistory)), FStatusMenu.get());
    FSettingsMenuItem = new QAction(Q(LocalizedText(ltTraySettings)), FStatusMenu.get());
    connect(FHistoryMenuItem, &QAction::triggered, this, std::move(openHistory));
    connect(FSettingsMenuItem, &QAction::triggered, this, std::move(openSettings));
    FStatusMenu->insertAction(FExitMenuItem, FHistoryMenuItem);
    FStatusMenu->insertAction(FExitMenuItem, FSettingsMenuItem);
}

void TPlatformShell::CreateStatusItem() {
    FStatusItem = std::make_unique<QSystemTrayIcon>();

    // A symbolic link counts when its target is a file; a file that decodes to no image is
    // treated like a missing one. Its double-resolution twin ("name@2x.png") serves Retina and
    // other scaled displays; without it the image is scaled up.
    const QImage image = ReadImage(Q(FStatusIconPath));
    if (!image.isNull()) {
        FStatusImage = TemplateIcon(image, ReadImage(DoubleResolutionTwin(Q(FStatusIconPath))));
    }
    FStatusItem->setIcon(StatusIcon());
    FStatusItem->setToolTip(TrayToolTip());

    FStatusMenu = std::make_unique<QMenu>();
    FStatusMenu->setTitle(QString::fromUtf8(kProductName));
    FShowMenuItem = new QAction(Q(LocalizedText(ltTrayShow)), FStatusMenu.get());
    FExitMenuItem = new QAction(Q(LocalizedText(ltTrayExit)), FStatusMenu.get());
    connect(FExitMenuItem, &QAction::triggered, this, &TPlatformShell::ExitApplication);
    connect(FShowMenuItem, &QAction::triggered, this, &TPlatformShell::ShowMainWindow);
    FStatusMenu->addAction(FShowMenuItem);
    FStatusMenu->addAction(FExitMenuItem);
    FStatusItem->setContextMenu(FStatusMenu.get());

#if !defined(__APPLE__)
    // The menu bar opens the menu on a click; most Linux trays only do so on a right click.
    connect(FStatusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && FStatusMenu) {
                    FStatusMenu->popup(QCursor::pos());
                }
            });
#endif
    // Asked again here only so that a session without a tray (tests, a bare X server) is not
    // told to show an icon it has no place for.
    if (FSystemTrayAvailable && QSystemTrayIcon::isSystemTrayAvailable()) {
        FStatusItem->show();
    }
}

QIcon TPlatformShell::ApplicationIcon() {
    InitShellResources();
    return QIcon(QStringLiteral(":/quorvane/Quorvane.png"));
}

QIcon TPlatformShell::StatusIcon() const {
    return FStatusImage.isNull() ? GlyphIcon() : FStatusImage;
}

void TPlatformShell::MinimizeToSystemArea() {
    if (!FForm) {
        return;
    }
    // Undo a minimised state, so that the window comes back un-minimised later.
    FForm->setWindowState(FForm->windowState() & ~Qt::WindowMinimized);
#if defined(__APPLE__)
    MacHideApplication();
    // The Dock icon goes on the next turn of the event loop, after the hide has taken effect.
    QTimer::singleShot(0, this, [] { MacSetDockIconVisible(false); });
#else
    if (FSystemTrayAvailable) {
        FForm->hide();
    } else {
        FForm->showMinimized();
    }
#endif
}

void TPlatformShell::ShowMainWindow() {
    if (!FForm) {
        return;
    }
#if defined(__APPLE__)
    MacSetDockIconVisible(true);
    MacUnhideApplication();
#endif
    FForm->setWindowState(FForm->windowState() & ~Qt::WindowMinimized);
    FForm->show();
    FForm->raise();
    FForm->activateWindow();
#if defined(__APPLE__)
    MacActivateIgnoringOtherApps();
#endif
}

void TPlatformShell::ExitApplication() {
    if (FForm && FDetachCloseHandler) {
        FDetachCloseHandler();
    }
    // Quitting closes every window first; the window accepts that close now.
    QCoreApplication::quit();
}

void TPlatformShell::RemoveStatusItem() {
    if (FStatusItem) {
        FStatusItem->hide();
        FStatusItem->setContextMenu(nullptr);
    }
    FShowMenuItem = nullptr;
    FExitMenuItem = nullptr;
    FHistoryMenuItem = nullptr;
    FSettingsMenuItem = nullptr;
    FStatusMenu.reset();
    FStatusImage = QIcon();
    FStatusItem.reset();
}

bool TPlatformShell::OpenURL(const std::string& url, std::string& error) {
    error.clear();
    if (Trim(url).empty()) {
        error = "URL is empty.";
        return false;
    }
    const QUrl address(Q(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty()) {
        error = "URL is invalid.";
        return false;
    }
    if (!QDesktopServices::openUrl(address)) {
#if defined(__APPLE__)
        error = "NSWorkspace could not open the URL.";
#else
        error = "The desktop could not open the URL.";
#endif
        return false;
    }
    return true;
}

std::string TPlatformShell::ExecutablePath() {
    return QCoreApplication::applicationFilePath().toStdString();
}

std::string TPlatformShell::BundlePath() {
    return BundlePathFromExecutable(ExecutablePath());
}

std::string TPlatformShell::StatusIconPath() {
#if defined(__APPLE__)
    return JoinPath(JoinPath(BundlePath(), "Contents/Resources"), "Quorvane_StatusTemplate.png");
#else
    return ":/quorvane/Quorvane_StatusTemplate.png";
#endif
}

std::string TPlatformShell::LoginItemPath() {
#if defined(__APPLE__)
    return LaunchAgentPath(HomeDirectory());
#else
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return AutostartEntryPath(HomeDirectory(), config != nullptr ? config : "");
#endif
}

bool TPlatformShell::LaunchAgentMentionsBundle(const std::string& agentText, const std::string& bundlePath) {
    return Q(agentText).toUpper().contains(Q(XmlEscape(bundlePath)).toUpper());
}

bool TPlatformShell::IsStartAtLoginEnabled() {
    const std::string path = LoginItemPath();
    if (!IsRegularFile(path)) {
        return false;
    }
    std::string bytes;
    std::string error;
    // A login item that cannot be read counts as off: start-up goes on, and checking the box
    // writes a fresh one.
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
#if defined(__APPLE__)
    // From macOS 13 the user can switch the agent off under Login Items while its file stays:
    // the box shows what launchd will do.
    return LaunchAgentMentionsBundle(DecodeTextFile(bytes), BundlePath()) &&
           MacLegacyLoginItemStatus(path.c_str()) != msDisabled;
#else
    return DesktopEntryStartsExecutable(DecodeTextFile(bytes), ExecutablePath());
#endif
}

bool TPlatformShell::SetStartAtLoginEnabled(bool enabled, std::string& error) {
    error.clear();
    const std::string path = LoginItemPath();
    if (!enabled) {
        return RemoveLoginItemFile(path, error);
    }
#if defined(__APPLE__)
    return WriteLoginItemFile(path, LaunchAgentPlist(BundlePath()), error);
#else
    return WriteLoginItemFile(path, AutostartDesktopEntry(ExecutablePath()), error);
#endif
}

bool TPlatformShell::StartedAutomatically() {
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::string> afterProgram;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        afterProgram.push_back(arguments.at(i).toStdString());
    }
    return HasAutostartArgument(afterProgram);
}

} // namespace qv

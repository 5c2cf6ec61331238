// The application shell around the main window: the tray icon (the status item of the macOS menu
// bar) with its menu (open the window, end the program, and the window's other windows when it
// adds them), hiding the window to it and showing it again, ending the program,
// opening a web page, and the start-at-login item. Main thread only.
//
// Where the desktop has no system tray (a Linux session without one), hiding would leave the server
// out of reach, so the window is minimised instead.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qv {

class TPlatformShell : public QObject {
    Q_OBJECT

public:
    // `form` is hidden and shown, never owned. `detachCloseHandler` runs before the exit entry asks
    // the application to quit, so that the window's close request is no longer turned into a hide.
    // `statusIconPath` empty: the icon of this platform (StatusIconPath).
    TPlatformShell(QWidget* form, std::function<void()> detachCloseHandler, bool systemTrayAvailable,
                   const std::string& statusIconPath = {});
    ~TPlatformShell() override;

    TPlatformShell(const TPlatformShell&) = delete;
    TPlatformShell& operator=(const TPlatformShell&) = delete;

    // The window's fixed size is kept by the window itself; nothing to do here.
    void ConfigureFixedMainWindow();
    // Re-texts the menu entries in the current language.
    void ApplyLanguage();
    // Creates the tray icon and its menu (CreateStatusItem).
    void Initialize();
    // Adds the scan history and settings entries between the window's entry and the exit entry,
    // once Initialize has made the menu; each runs its step when chosen.
    void AddWindowEntries(std::function<void()> openHistory, std::function<void()> openSettings);
    // Hides the window to the tray (minimises it where there is no tray); the server keeps running.
    void MinimizeToSystemArea();
    // Brings the window back, un-minimised, in front and with the keyboard focus.
    void ShowMainWindow();
    // For a start at login, before any window exists: on macOS the Dock icon is switched off at
    // once, so that it never appears; nothing elsewhere.
    static void PrepareHiddenStart();
    // While the listener runs, macOS is told that the process does work the user asked for, so
    // that App Nap does not throttle a hidden server; nothing to tell elsewhere.
    void SetListening(bool listening);
    // What the tray icon's tooltip adds to the program's name: how to grant a missing permission;
    // empty for nothing.
    void SetTrayHint(const std::string& hint);
    const std::string& TrayHint() const { return FTrayHint; }
    bool Listening() const {
#if defined(__APPLE__)
        return FActivity != nullptr;
#else
        return FListening;
#endif
    }

    // Opens an http or https address in the user's browser. Other schemes are refused: the address
    // may come from outside (the update manifest), and a file: or custom-scheme URL must not start
    // anything. Errors: "URL is empty.", "URL is invalid.", or that the system could not open it.
    [[nodiscard]] static bool OpenURL(const std::string& url, std::string& error);
    // The login item exists and starts this copy of the program.
    static bool IsStartAtLoginEnabled();
    // Writes or deletes the login item; false with the reason when the file work fails.
    [[nodiscard]] static bool SetStartAtLoginEnabled(bool enabled, std::string& error);
    // The process was started with "--autostart" (any letter case).
    static bool StartedAutomatically();

    // The login item of this platform: the launch agent on macOS, the XDG autostart entry elsewhere.
    static std::string LoginItemPath();
    // The program that the login item starts.
    static std::string ExecutablePath();
    // The tray icon file of this platform (a file of the bundle on macOS, a compiled-in resource
    // elsewhere).
    static std::string StatusIconPath();
    // The colour icon of the program, for its windows.
    static QIcon ApplicationIcon();
    // On macOS, whether a launch agent text names the bundle folder (escaped as it is written),
    // ignoring letter case as the file system does.
    static bool LaunchAgentMentionsBundle(const std::string& agentText, const std::string& bundlePath);

    // State, for the window and for tests.
    bool SystemTrayAvailable() const {
        return FSystemTrayAvailable;
    }
    QSystemTrayIcon* StatusItem() const {
        return FStatusItem.get();
    }
    QMenu* StatusMenu() const {
        return FStatusMenu.get();
    }
    QAction* ShowMenuItem() const {
        return FShowMenuItem;
    }
    QAction* ExitMenuItem() const {
        return FExitMenuItem;
    }
    // Null until AddWindowEntries.
    QAction* HistoryMenuItem() const {
        return FHistoryMenuItem;
    }
    QAction* SettingsMenuItem() const {
        return FSettingsMenuItem;
    }
    // False when the icon file was missing or unreadable and the "▦" glyph stands in for it.
    bool StatusIconFromFile() const {
        return !FStatusImage.isNull();
    }
    // The icon the tray shows (the image or the glyph).
    QIcon StatusIcon() const;

private:
    QString TrayToolTip() const;
    void CreateStatusItem();
    void ExitApplication();
    void RemoveStatusItem();
    static std::string BundlePath();

    QPointer<QWidget> FForm;
    std::function<void()> FDetachCloseHandler;
    bool FSystemTrayAvailable;
    std::string FStatusIconPath;
    std::unique_ptr<QSystemTrayIcon> FStatusItem;
    std::string FTrayHint;
    QIcon FStatusImage;
    std::unique_ptr<QMenu> FStatusMenu;
    QAction* FShowMenuItem = nullptr;
    QAction* FExitMenuItem = nullptr;
    QAction* FHistoryMenuItem = nullptr;
    QAction* FSettingsMenuItem = nullptr;
#if defined(__APPLE__)
    void* FActivity = nullptr;
#else
    bool FListening = false;
#endif
};

} // namespace qv

// A GNOME session of the test's own: a session bus (dbus-daemon), mutter headless on a virtual
// monitor with XWayland, xdg-desktop-portal and xdg-desktop-portal-gnome, all as an unprivileged
// user (nobody when the test runs as root: the compositor and the portals expect a desktop user)
// with its own 0700 XDG_RUNTIME_DIR and HOME in a temporary folder. Every process of the session is
// started here and ended by its pid; services the bus starts end with the bus.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "uChildProcess.h"

namespace qv::test {

class TGnomeSession {
public:
    // The first program of the session that is not installed (with what to install), or empty.
    static std::string MissingProgram();

    TGnomeSession() = default;
    ~TGnomeSession();
    TGnomeSession(const TGnomeSession&) = delete;
    TGnomeSession& operator=(const TGnomeSession&) = delete;

    bool Start(std::string& error);
    void Stop();

    // Starts argv as the session's user with the session's environment (plus `env`).
    bool Spawn(TChildProcess& child, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, std::string& error,
               TChildProcess::TStderr stderrTo = TChildProcess::TStderr::Discarded);

    // Runs a program of the session to its end, at most `limit`: its output lines, and whether it
    // ended with exit code 0.
    bool Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
             std::vector<std::string>& output);

    // The user's side through AT-SPI (portal_dialog.py): answer the portal's dialog, or wait for
    // an application's text field to be shown, or to have the focus (which mutter gives only once
    // the seat has a keyboard: the portal's session plugs one in). False with the helper's output.
    bool AnswerPortalDialog(bool allow, std::vector<std::string>& output);
    bool WaitForField(const std::string& application, bool focused, std::vector<std::string>& output);
    bool WaitForActiveWindow(const std::string& application, std::vector<std::string>& output);
    bool WaitForFieldText(const std::string& application, const std::string& text,
                          std::vector<std::string>& output);

    const std::vector<std::string>& Environment() const { return FEnvironment; }

private:
    bool WaitForName(const std::string& name, std::string& error);
    std::vector<std::string> AsUser(const std::vector<std::string>& argv) const;

    std::string FRoot;
    std::vector<std::string> FEnvironment;
    TChildProcess FBus;
    TChildProcess FMutter;
    TChildProcess FPortalGnome;
    TChildProcess FPortal;
};

} // namespace qv::test

// Quorvane Server: parses the command line, then runs the one window that is the whole server.
#include "uDurableFile.h"
#include "uInstanceDoor.h"
#include "uLanguageSettings.h"
#include "uMain.h"
#include "uPlatformShell.h"
#include "uSingleInstance.h"
#include "uStartAtLogin.h"
#include "uStartupChecks.h"
#include "uText.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kUsage =
    "Usage: Quorvane_Server [options]\n"
    "\n"
    "Receives barcode scans from paired phones over the local network and pastes them into the\n"
    "application that has the keyboard focus. Closing the window keeps the server running in the\n"
    "tray; its menu ends it.\n"
    "\n"
    "Options:\n"
    "  --autostart             start hidden in the tray (the login item passes this)\n"
    "  --update-manifest=URL   check this update manifest; an empty URL switches the check off\n"
    "  -h, --help              show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "Environment:\n"
    "  QUORVANE_UPDATE_MANIFEST_URL  the update manifest when --update-manifest= is not given\n"
    "  HOME                          the folder of the settings files\n"
    "  DISPLAY, WAYLAND_DISPLAY      the graphical session, which the server needs; without one,\n"
    "                                run it on a virtual X server: xvfb-run -a Quorvane_Server\n";

// SIGTERM (the uninstaller, a logout), SIGINT and SIGHUP end the server the way the tray's exit
// entry does, so that shutdown runs. The handler only writes a byte; the event loop reads it.
int gSignalSocket[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalSocket[1], &byte, 1);
}

bool CatchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalSocket) != 0) {
        return false;
    }
    for (const int socket : gSignalSocket) {
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    return true;
}

// Takes the byte that a signal wrote, so that the notifier does not fire again for it.
void TakeSignalByte() {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(gSignalSocket[0], &byte, 1);
}

// The box waits for a click, which never comes at a logout or under a service manager: a
// termination signal closes it as well.
void ShowStartFailure(const QString& message, bool signalsCaught) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvane Server"), message, QMessageBox::Ok);
    std::unique_ptr<QSocketNotifier> signalled;
    if (signalsCaught) {
        signalled = std::make_unique<QSocketNotifier>(gSignalSocket[0], QSocketNotifier::Read);
        QObject::connect(signalled.get(), &QSocketNotifier::activated, &box, [&box] {
            TakeSignalByte();
            box.reject();
        });
    }
    box.exec();
}

// While Qt looks for its window system: when it finds none that answers (an X server that is gone,
// a DISPLAY of another session) it prints the reasons of every plugin and then aborts with advice
// to reinstall. That start is ended with one line of ours and exit code 1 instead; when Qt does
// find one, what it said meanwhile is passed on as it would have been.
class TWindowSystemStart {
public:
    explicit TWindowSystemStart(qv::TInstanceClaim& claim) {
        gActive = this;
        FClaim = &claim;
        FPrevious = qInstallMessageHandler(&TWindowSystemStart::Handle);
    }
    ~TWindowSystemStart() {
        qInstallMessageHandler(FPrevious);
        std::vector<THeld> held;
        {
            const std::lock_guard lock(FMutex);
            held.swap(FHeld);
            gActive = nullptr;
        }
        for (const THeld& message : held) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.Category.constData());
            if (FPrevious != nullptr) {
                FPrevious(message.Type, context, message.Text);
            } else {
                std::fprintf(stderr, "%s\n", message.Text.toLocal8Bit().constData());
            }
        }
    }
    TWindowSystemStart(const TWindowSystemStart&) = delete;
    TWindowSystemStart& operator=(const TWindowSystemStart&) = delete;

private:
    struct THeld {
        QtMsgType Type;
        QByteArray Category;
        QString Text;
    };

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        TWindowSystemStart* self = gActive;
        if (type == QtFatalMsg &&
            text.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
            std::fprintf(stderr, "%s\n", qv::UnreachableDisplayMessage().c_str());
            // As a failed start does: the next start may claim the place for itself.
            self->FClaim->Listener.reset();
            self->FClaim->Lock.reset();
            std::_Exit(1);
        }
        if (type == QtFatalMsg) {
            self->FPrevious(type, context, text);
            return;
        }
        const std::lock_guard lock(self->FMutex);
        self->FHeld.push_back({type, QByteArray(context.category != nullptr ? context.category : ""), text});
    }

    static inline TWindowSystemStart* gActive = nullptr;
    qv::TInstanceClaim* FClaim = nullptr;
    QtMessageHandler FPrevious = nullptr;
    std::mutex FMutex;
    std::vector<THeld> FHeld;
};

// --help and --version, answered before any window system is touched, so they work without a
// display; the exit status when one of them was given.
std::optional<int> AnswerInformationOptions(const std::vector<std::string>& givenArguments) {
    for (const std::string& argument : givenArguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("Quorvane Server %s\n", qv::ProductVersion());
            return 0;
        }
    }
    return std::nullopt;
}

// One server per home folder, settled before any settings file is read or written: a second start
// hands its request to the running server and ends (the exit status is set then).
std::optional<int> SettleInstance(const std::vector<std::string>& givenArguments, qv::TInstanceClaim& claim) {
    const qv::TInstanceRequest request =
        qv::HasAutostartArgument(givenArguments) ? qv::irStartedAtLogin : qv::irShowWindow;
    const qv::TInstancePlace place = qv::CurrentInstancePlace();
    claim = qv::ClaimOrAsk(place, request);
    switch (claim.Outcome) {
    case qv::coAnswered:
        std::printf("%s\n", qv::AlreadyRunningMessage(request).c_str());
        return 0;
    case qv::coNoAnswer:
        std::fprintf(stderr, "%s\n", qv::NoAnswerMessage(place).c_str());
        return 1;
    case qv::coUnguarded:
        // The security file keeps its own lock, so running without this one loses nothing.
        std::fprintf(stderr, "%s\n", qv::UnguardedMessage(claim.Problem).c_str());
        break;
    case qv::coClaimed:
        if (!claim.Listener) {
            std::fprintf(stderr, "%s\n", qv::UnreachableMessage(claim.Problem).c_str());
        }
        break;
    }
    return std::nullopt;
}

void DescribeApplication() {
    QApplication::setApplicationName(QStringLiteral("Quorvane Server"));
    QApplication::setApplicationVersion(QString::fromLatin1(qv::ProductVersion()));
    QApplication::setOrganizationName(QStringLiteral("Vendarel"));
    // The server lives on in the tray when its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The window's options from what Qt left of the command line.
qv::TServerOptions OptionsFromCommandLine() {
    qv::TServerOptions options;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        options.Arguments.push_back(arguments.at(i).toStdString());
    }
    // Qt has taken out the options it handled; what is left and unknown is ignored, but named.
    if (const std::vector<std::string> unknown = qv::UnknownArguments(options.Arguments); !unknown.empty()) {
        std::fprintf(stderr, "%s\n", qv::UnknownArgumentsMessage(unknown).c_str());
    }
    options.StartedAutomatically = qv::TPlatformShell::StartedAutomatically();
    return options;
}

// A termination signal ends the server as the tray's exit entry does.
std::unique_ptr<QSocketNotifier> EndOnTerminationSignals(qv::TForm1& form) {
    auto signalled = std::make_unique<QSocketNotifier>(gSignalSocket[0], QSocketNotifier::Read);
    QObject::connect(signalled.get(), &QSocketNotifier::activated, &form, [&form] {
        TakeSignalByte();
        if (form.PlatformShell() != nullptr && form.PlatformShell()->ExitMenuItem() != nullptr) {
            form.PlatformShell()->ExitMenuItem()->trigger();
        } else {
            QCoreApplication::quit();
        }
    });
    return signalled;
}

// The door on which later starts reach this server.
std::unique_ptr<qv::TInstanceDoor> OpenInstanceDoor(qv::TInstanceClaim& claim, qv::TForm1& form,
                                                    QApplication& application) {
    auto door =
        std::make_unique<qv::TInstanceDoor>(std::move(claim.Listener), [&form](qv::TInstanceRequest asked) {
            // A start at login only asks whether the server runs: the window stays as the user left
            // it, in the tray or on screen. Nothing goes into the log.
            if (asked == qv::irShowWindow && form.PlatformShell() != nullptr) {
                form.PlatformShell()->ShowMainWindow();
            }
        });
    // Behind the steps that start-up has queued, so that a start at login has hidden the window
    // before a request to show it is served.
    QMetaObject::invokeMethod(door.get(), &qv::TInstanceDoor::Open, Qt::QueuedConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, door.get(), &qv::TInstanceDoor::Close);
    return door;
}

int ReportStartFailure(const std::exception& error, qv::TInstanceClaim& claim, bool signalsCaught) {
    // A start that failed is no server: the next start may try for itself.
    claim.Listener.reset();
    claim.Lock.reset();
    // A settings file that is not the user's own is named with the reason, in the user's language.
    const auto* untrusted = dynamic_cast<const qv::EUntrustedFileError*>(&error);
    // Paths and system texts may be long; they are shown, never obeyed.
    const std::string reason =
        qv::ShownText(untrusted ? qv::UntrustedFileMessage(*untrusted) : std::string(error.what()), 1000);
    const QString message =
        QStringLiteral("Quorvane Server could not start: %1").arg(QString::fromUtf8(reason));
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    ShowStartFailure(message, signalsCaught);
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> givenArguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const std::optional<int> answered = AnswerInformationOptions(givenArguments)) {
        return *answered;
    }
    // Without a display Qt aborts with advice that does not fit; say what is missing instead.
    if (qv::LacksDisplay(givenArguments)) {
        std::fprintf(stderr, "%s\n", qv::NoDisplayMessage().c_str());
        return 1;
    }
    qv::TInstanceClaim claim;
    if (const std::optional<int> handedOver = SettleInstance(givenArguments, claim)) {
        return *handedOver;
    }

    if (const std::string problem = qv::ProvideRuntimeDirectory(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
    }
    std::optional<TWindowSystemStart> windowSystemStart(std::in_place, claim);
    QApplication application(argc, argv);
    windowSystemStart.reset();
    DescribeApplication();

    qv::TServerOptions options = OptionsFromCommandLine();
    if (options.StartedAutomatically) {
        qv::TPlatformShell::PrepareHiddenStart();
    }

    // Caught from here on; one that arrives during start-up is served once the event loop runs, or
    // by the error box of a start that failed.
    const bool signalsCaught = CatchTerminationSignals();
    try {
        qv::TForm1 form(std::move(options));
        std::unique_ptr<QSocketNotifier> signalled;
        if (signalsCaught) {
            signalled = EndOnTerminationSignals(form);
        }
#if defined(__APPLE__)
        // At login the server goes straight to the menu bar: its window does not flash up first.
        if (!qv::TPlatformShell::StartedAutomatically())
#endif
            form.show();
        std::unique_ptr<qv::TInstanceDoor> door;
        if (claim.Listener) {
            door = OpenInstanceDoor(claim, form, application);
        }
        return qv::RunUntilExit(form);
    } catch (const std::exception& error) {
        return ReportStartFailure(error, claim, signalsCaught);
    }
}

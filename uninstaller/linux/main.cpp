// Quorvane_Server_Uninstaller for Linux: asks whether to keep the settings, removes this
// installation and shows the outcome. With --keep-settings or --remove-everything it asks nothing
// and writes the outcome to the terminal instead, for scripted use.
#include <QApplication>
#include <QLocale>
#include <QStringList>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "uLinuxUninstall.h"
#include "uUninstallerDialogs.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: Quorvane_Server_Uninstaller [--keep-settings | --remove-everything]\n"
    "Removes this installation of Quorvane Server. Without an option it asks\n"
    "whether to keep the settings; with one it asks nothing and writes the\n"
    "outcome to the terminal.\n";

// Mode stays empty when neither removal option was given, which is what makes main ask with a
// dialog. Valid turns false on a bad command line and never goes back to true.
struct TOptions {
    std::optional<qv::TUninstallMode> Mode;
    bool Help = false;
    bool Valid = true;
};

// Parsing goes on after an error, so one run reports each unknown option instead of stopping at
// the first.
TOptions ParseOptions(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::optional<qv::TUninstallMode> mode;
        if (argument == "--keep-settings") {
            mode = qv::umKeepSettings;
        } else if (argument == "--remove-everything") {
            mode = qv::umRemoveEverything;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
            continue;
        } else {
            std::fprintf(stderr, "Unknown option: %s\n", argv[i]);
            options.Valid = false;
            continue;
        }
        // Only two different modes conflict: "--keep-settings --keep-settings" passes, while
        // "--keep-settings --remove-everything" clears Valid. Help and unknown options have left
        // the loop body by now, so mode holds a value here.
        if (options.Mode && *options.Mode != *mode) {
            std::fprintf(stderr, "--keep-settings and --remove-everything exclude each other.\n");
            options.Valid = false;
        }
        options.Mode = mode;
    }
    return options;
}

// Takes the first entry of the system's list of interface languages and falls back to "en" when
// that list is empty, because first() must not be called on an empty list.
std::string PreferredLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? std::string("en") : languages.first().toStdString();
}

[[nodiscard]] bool OwnExecutable(std::string& path, std::string& error) {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the path is built from the returned length and not
    // read as a C string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        error = "/proc/self/exe: cannot read the uninstaller's own path";
        return false;
    }
    path.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Failures found before the removal starts are returned as urFailed outcomes, so main reports them
// the same way as a failed removal.
qv::TUninstallOutcome Uninstall(qv::TUninstallMode mode) {
    std::string uninstallerPath;
    std::string error;
    if (!OwnExecutable(uninstallerPath, error)) {
        return {qv::urFailed, error};
    }
    qv::TLinuxUser user;
    if (!qv::UserHomeDirectory(user.Home, error)) {
        return {qv::urFailed, error};
    }
    user.AutostartEntry = qv::AutostartEntryPath(user.Home, std::getenv("XDG_CONFIG_HOME"));
    user.Uid = getuid();
    return qv::RunLinuxUninstall(mode, qv::InstallationOf(uninstallerPath), user);
}

} // namespace

int main(int argc, char** argv) {
    const TOptions options = ParseOptions(argc, argv);
    // A bad option outweighs help: "--help --bogus" prints the usage to stderr and returns 2,
    // while "--help" alone prints it to stdout and returns 0.
    if (options.Help || !options.Valid) {
        std::fputs(kUsage.data(), options.Valid ? stdout : stderr);
        return options.Valid ? 0 : 2;
    }
    const qv::TUninstallTexts& texts = qv::UninstallTexts(qv::UninstallLanguageFor(PreferredLanguage()));

    // This branch returns before QApplication is constructed, so a scripted run needs no display.
    if (options.Mode) {
        const qv::TUninstallReport report =
            qv::UninstallReport(texts, *options.Mode, Uninstall(*options.Mode));
        if (report.Show) {
            std::FILE* stream = report.ExitStatus == 0 ? stdout : stderr;
            std::fprintf(stream, "%s\n", report.Message.c_str());
        }
        return report.ExitStatus;
    }

    QApplication application(argc, argv);
    const std::optional<qv::TUninstallMode> mode = qv::AskUninstallMode(texts);
    // No choice means that nothing has been removed yet, and ending here is not an error for the
    // caller.
    if (!mode) {
        return 0;
    }
    const qv::TUninstallReport report = qv::UninstallReport(texts, *mode, Uninstall(*mode));
    if (report.Show) {
        qv::ShowMessage(report.Title, report.Message, report.Button, report.Style);
    }
    return report.ExitStatus;
}

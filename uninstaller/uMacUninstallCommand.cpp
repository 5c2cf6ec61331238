/*
 * Builds the macOS removal as text and runs none of it. MacUninstallCommand appends the steps in
 * the order they must run: unload the login item, stop the server, delete the files, forget the
 * receipt. MacUninstallScriptSource then wraps the finished string, so quoting nests: single shell
 * words first, the AppleScript literal around them last.
 */
#include "uMacUninstallCommand.h"

#include "uUninstallQuoting.h"

namespace qv {

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder gets no slash, so the result stays relative: "" and "a" give "a", not "/a".
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::string MacUninstallCommand(TUninstallMode mode, std::string_view home, unsigned uid) {
    // The uid is passed in because the command runs with administrator rights, where the shell's
    // own user would name the wrong launchd domain and the wrong processes.
    const std::string uidText = std::to_string(uid);
    const std::string domain = "gui/" + uidText;
    const std::string loginItem = ShellQuote(JoinPath(home, kMacLoginItemFile));
    const std::string pattern = ShellQuote(kMacServerProcessPattern);

    std::string command;
    // Unload the agent by its file, else by its label; a login item that is not loaded is no error.
    command += "/bin/launchctl bootout " + domain + " " + loginItem +
               " >/dev/null 2>&1 || /bin/launchctl bootout " +
               ShellQuote(domain + "/" + std::string(kMacLoginItemLabel)) + " >/dev/null 2>&1 || true; ";
    // Deleted only after the bootout above, which is given this same file to find the agent.
    command += "/bin/rm -f " + loginItem + "; ";
    // A polite stop, two seconds for the server to end, then a forced one.
    command +=
        "/usr/bin/pkill -TERM -u " + uidText + " -f " + pattern + " >/dev/null 2>&1 || true; /bin/sleep 2; ";
    command += "/usr/bin/pkill -KILL -u " + uidText + " -f " + pattern + " >/dev/null 2>&1 || true; ";
    if (mode == umRemoveEverything) {
        command += "/bin/rm -f";
        for (const std::string_view file : kMacRemovedSettingsFiles) {
            command += " " + ShellQuote(JoinPath(home, file));
        }
        command += "; ";
    }
    command += "/bin/rm -rf";
    for (const std::string_view bundle : kMacRemovedBundles) {
        command += " " + ShellQuote(bundle);
    }
    command += "; ";
    command += "/usr/sbin/pkgutil --forget " + ShellQuote(kMacPackageReceipt) + " >/dev/null 2>&1 || true";
    return command;
}

std::string MacUninstallScriptSource(std::string_view command, std::string_view adminPrompt) {
    return "do shell script " + AppleScriptString(command) + " with administrator privileges with prompt " +
           AppleScriptString(adminPrompt);
}

} // namespace qv

#include "uStdinLines.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>

namespace qv::test {

TStdinLines::TStdinLines(std::function<void(const std::string& line)> handle)
    : FHandle(std::move(handle)), FNotifier(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&FNotifier, &QSocketNotifier::activated, [this] { HandleAvailable(); });
}

bool TStdinLines::ReadChunk() {
    char chunk[8192];
    ssize_t n;
    do {
        n = read(STDIN_FILENO, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    FBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

void TStdinLines::HandleAvailable() {
    if (!ReadChunk()) {
        FNotifier.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    // A command may run an event loop of its own (the driver's paste waits there for the target's
    // fetch), where this notifier fires again: lines that come meanwhile wait until the command has
    // returned, so commands run one at a time and in order, as the server delivers its scans.
    if (FHandling) {
        return;
    }
    FHandling = true;
    std::size_t lf;
    while ((lf = FBuffer.find('\n')) != std::string::npos) {
        const std::string line = FBuffer.substr(0, lf);
        FBuffer.erase(0, lf + 1);
        FHandle(line);
    }
    FHandling = false;
}

bool TStdinLines::WaitForLine() {
    while (FBuffer.find('\n') == std::string::npos) {
        if (!ReadChunk()) {
            return false;
        }
    }
    return true;
}

} // namespace qv::test

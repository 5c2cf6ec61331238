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
    std::size_t lf;
    while ((lf = FBuffer.find('\n')) != std::string::npos) {
        const std::string line = FBuffer.substr(0, lf);
        FBuffer.erase(0, lf + 1);
        FHandle(line);
    }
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

// The command channel of the helper programs of these tests: lines on stdin, handled on the main
// thread one at a time, in the order they arrive. The end of stdin quits the application, so a test
// that dies takes its helpers with it.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <string>

namespace qv::test {

class TStdinLines {
public:
    // `handle` gets each line without its LF.
    explicit TStdinLines(std::function<void(const std::string& line)> handle);
    TStdinLines(const TStdinLines&) = delete;
    TStdinLines& operator=(const TStdinLines&) = delete;

    // Blocks the main thread until one more whole line has arrived; it is handled right after the
    // line being handled now. False when stdin ended first.
    bool WaitForLine();

private:
    void HandleAvailable();
    bool ReadChunk();

    std::function<void(const std::string&)> FHandle;
    std::string FBuffer;
    QSocketNotifier FNotifier;
    bool FHandling = false; // a line's handler is running (maybe in an event loop of its own)
};

} // namespace qv::test

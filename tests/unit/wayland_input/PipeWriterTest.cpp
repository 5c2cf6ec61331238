#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wayland/uPipeWriter.h"

namespace qv {
namespace {

// A pipe whose ends close with the fixture.
struct TPipe {
    TPipe() {
        EXPECT_EQ(pipe(Fds), 0);
        EXPECT_TRUE(MakeNonBlocking(Fds[1]));
    }
    ~TPipe() {
        CloseReader();
        close(Fds[1]);
    }
    void CloseReader() {
        if (Fds[0] >= 0) {
            close(Fds[0]);
            Fds[0] = -1;
        }
    }
    std::string ReadAll() {
        std::string out;
        char buffer[65536];
        ssize_t n;
        while ((n = read(Fds[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    int Fds[2] = {-1, -1};
};

TEST(PipeWriterTest, SmallTextGoesOutWhole) {
    TPipe pipe;
    const std::string text = "GS1 \x1d"
                             "0104012345678901 \xC3\xA9\xE6\xBC\xA2";
    std::size_t offset = 0;
    EXPECT_EQ(WriteToPipe(pipe.Fds[1], text, offset), TPipeWrite::pwDone);
    EXPECT_EQ(offset, text.size());
    close(pipe.Fds[1]);
    pipe.Fds[1] = open("/dev/null", O_WRONLY); // keeps the destructor's close harmless
    EXPECT_EQ(pipe.ReadAll(), text);
}

// A reader that takes nothing must not block the writer: the write stops where the pipe is full and
// goes on, from there, once the reader has read.
TEST(PipeWriterTest, FullPipeLeavesTheRestForLater) {
    TPipe pipe;
    const std::string text(4 * 1024 * 1024, 'x'); // larger than any pipe buffer
    std::size_t offset = 0;
    EXPECT_EQ(WriteToPipe(pipe.Fds[1], text, offset), TPipeWrite::pwPending);
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, text.size());
    std::string received;
    TPipeWrite state = TPipeWrite::pwPending;
    while (state == TPipeWrite::pwPending) {
        char buffer[65536];
        const ssize_t n = read(pipe.Fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
        pollfd writable{pipe.Fds[1], POLLOUT, 0};
        ASSERT_GE(poll(&writable, 1, 1000), 0);
        state = WriteToPipe(pipe.Fds[1], text, offset);
    }
    EXPECT_EQ(state, TPipeWrite::pwDone);
    close(pipe.Fds[1]);
    pipe.Fds[1] = open("/dev/null", O_WRONLY);
    received += pipe.ReadAll();
    EXPECT_EQ(received, text);
}

// A reader that closed its end: the default action of SIGPIPE would end this test program, so
// reaching the checks is the proof; a SIGPIPE raised by something else stays pending for it.
TEST(PipeWriterTest, ClosedReaderFailsWithoutSigpipe) {
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    TPipe pipe;
    pipe.CloseReader();
    std::size_t offset = 0;
    EXPECT_EQ(WriteToPipe(pipe.Fds[1], "text", offset), TPipeWrite::pwFailed);
    EXPECT_EQ(offset, 0u);

    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t old;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, &old), 0);
    raise(SIGPIPE);
    EXPECT_EQ(WriteToPipe(pipe.Fds[1], "text", offset), TPipeWrite::pwFailed);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    int taken = 0;
    EXPECT_EQ(sigwait(&pipeOnly, &taken), 0);
    EXPECT_EQ(taken, SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// What the writer's end reports as not read yet, while the reader takes the text a piece at a time:
// the backend lets Return go only at 0, so a count that reached 0 early (or never) is the fault. A
// pipe counts bytes; a Unix socket counts the buffers it still holds, freed only once read whole.
struct TUnreadCase {
    const char* Name;
    bool Socket; // a stream socket pair instead of a pipe
    friend void PrintTo(const TUnreadCase& c, std::ostream* os) { *os << c.Name; }
};

class UnreadBytesTest : public testing::TestWithParam<TUnreadCase> {};

TEST_P(UnreadBytesTest, CountsWhatTheReaderHasNotTakenYet) {
    int fds[2] = {-1, -1};
    if (GetParam().Socket) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    } else {
        ASSERT_EQ(pipe(fds), 0);
    }
    const int reader = fds[0];
    const int writer = fds[1];
    EXPECT_EQ(UnreadBytes(writer), 0u);
    const std::string text(1000, 'x');
    std::size_t offset = 0;
    ASSERT_EQ(WriteToPipe(writer, text, offset), TPipeWrite::pwDone);
    const auto written = UnreadBytes(writer);
    ASSERT_TRUE(written.has_value());
    EXPECT_GE(*written, 1000u);
    char buffer[1000];
    ASSERT_EQ(read(reader, buffer, 400), 400);
    const auto partly = UnreadBytes(writer);
    ASSERT_TRUE(partly.has_value());
    if (GetParam().Socket) {
        EXPECT_GT(*partly, 0u);
    } else {
        EXPECT_EQ(*partly, 600u);
    }
    ASSERT_EQ(read(reader, buffer, sizeof buffer), 600);
    EXPECT_EQ(UnreadBytes(writer), 0u);
    close(reader);
    close(writer);
}

INSTANTIATE_TEST_SUITE_P(Ends, UnreadBytesTest,
                         testing::Values(TUnreadCase{"Pipe", false}, TUnreadCase{"StreamSocket", true}),
                         [](const testing::TestParamInfo<TUnreadCase>& test) {
                             return std::string(test.param.Name);
                         });

// A file keeps nothing back from its reader; an fd that is not open cannot be told about.
TEST(UnreadBytesTest, FileHasNothingUnreadAndAClosedFdCannotBeTold) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const int file = dup(fileno(stream));
    std::fclose(stream);
    ASSERT_GE(file, 0);
    std::size_t offset = 0;
    ASSERT_EQ(WriteToPipe(file, "text", offset), TPipeWrite::pwDone);
    EXPECT_EQ(UnreadBytes(file), 0u);
    close(file);
    EXPECT_FALSE(UnreadBytes(file).has_value());
}

// The reader of a pipe in another process, as a paste's target is: found by our end's name while it
// holds its end, and no longer holding it once it has closed it (when GTK has queued the text).
TEST(PipeHolderTest, TheReaderInAnotherProcessIsFoundUntilItClosesItsEnd) {
    int data[2] = {-1, -1};
    int command[2] = {-1, -1};
    int done[2] = {-1, -1};
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(command), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Holds the data pipe's read end until told, then closes it, says so and waits to be ended.
        close(data[1]);
        close(command[1]);
        close(done[0]);
        // Ready once only the read end is left: until then the child holds the write end too.
        (void)!write(done[1], "r", 1);
        char byte = 0;
        if (read(command[0], &byte, 1) == 1) {
            close(data[0]);
            (void)!write(done[1], "c", 1);
        }
        (void)!read(command[0], &byte, 1);
        _exit(0);
    }
    close(data[0]);
    close(command[0]);
    close(done[1]);
    char ready = 0;
    ASSERT_EQ(read(done[0], &ready, 1), 1); // blocks until the child holds the read end alone
    const std::string name = PipeName(data[1]);
    EXPECT_EQ(name.rfind("pipe:[", 0), 0u) << name;
    const std::vector<TPipeHolder> holders = FindPipeHolders(name);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].Pid, reader);
    EXPECT_TRUE(StillHolds(holders[0], name));
    // The likely reader is looked into first and found alone.
    const std::vector<TPipeHolder> again = FindPipeHolders(name, reader);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Fd, holders[0].Fd);

    ASSERT_EQ(write(command[1], "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1); // blocks until the child has closed its end
    EXPECT_FALSE(StillHolds(holders[0], name));
    EXPECT_TRUE(FindPipeHolders(name).empty());
    close(command[1]); // the child's second read ends
    int status = 0;
    EXPECT_EQ(waitpid(reader, &status, 0), reader);
    close(data[1]);
    close(done[0]);
}

} // namespace
} // namespace qv

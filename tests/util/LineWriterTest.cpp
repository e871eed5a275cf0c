/*
 * Checks how a line writer with a time budget behaves on a pipe whose reader stalls, keeps up or
 * is gone. The tests hold both ends of the pipe, so they decide when it is emptied and can compare
 * what arrived with the writer's own count of dropped lines.
 */
#include "util/LineWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;

// A pipe whose reader never reads, like a stalled logger; the writing end does not block.
class StalledPipe {
public:
    // The flag applies to both ends, so drain() also returns on an empty pipe instead of waiting
    // for more.
    StalledPipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    ~StalledPipe() {
        close(fds[0]);
        if (fds[1] >= 0) {
            close(fds[1]);
        }
    }
    int writer() const { return fds[1]; }
    // The replacement descriptor is opened before the old one is closed, and leaves the destructor
    // something valid to close.
    void closeReader() { close(std::exchange(fds[0], open("/dev/null", O_RDONLY))); }

    // Everything written so far, read out at last.
    std::string drain() const {
        std::string content;
        char buffer[4096];
        // Ends on 0 at end of file as well as on -1, which is what an empty non-blocking pipe
        // gives.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
            content.append(buffer, static_cast<std::size_t>(n));
        }
        return content;
    }

private:
    int fds[2]{-1, -1};
};

TEST(LineWriterTest, AStalledReaderCostsTheBudgetOnceThenLinesAreDroppedAndCounted) {
    StalledPipe pipe;
    util::LineWriter writer(pipe.writer(), 50ms);
    // With its newline each line is 1024 bytes, so any remainder in the delivered size shows a cut
    // line.
    const std::string line(1023, 'x');
    constexpr std::size_t Lines = 200; // far beyond what the pipe holds

    for (std::size_t i = 0; i < Lines; ++i) {
        writer.write(line + "\n");
    }

    const std::string delivered = pipe.drain();
    ASSERT_EQ(delivered.size() % 1024, 0u) << "a line was cut";
    const std::size_t whole = delivered.size() / 1024;
    EXPECT_GT(whole, 0u);
    EXPECT_GT(writer.dropped(), 0u);
    EXPECT_EQ(whole + writer.dropped(), Lines) << "lines neither delivered nor counted";
}

TEST(LineWriterTest, AReaderThatKeepsUpLosesNothing) {
    StalledPipe pipe;
    util::LineWriter writer(pipe.writer(), 50ms);
    std::string expected;
    for (int round = 0; round < 100; ++round) {
        const std::string line = "line " + std::to_string(round) + "\n";
        writer.write(line);
        expected += line;
        // Emptied after rounds 9, 19 and so on up to 99, so nothing is left unread at the end.
        if (round % 10 == 9) {
            EXPECT_EQ(pipe.drain(), expected);
            expected.clear();
        }
    }
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST(LineWriterTest, ADeadReaderLosesTheLinesButNotTheProcess) {
    // By default SIGPIPE ends the process when a pipe without a reader is written to; ignored, the
    // write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    StalledPipe pipe;
    pipe.closeReader();
    util::LineWriter writer(pipe.writer(), 50ms);
    writer.write("first\n");
    writer.write("second\n");
    EXPECT_EQ(writer.dropped(), 2u);
}

} // namespace

/*
 * Repeats the write until the line is out, and polls only when the descriptor reports EAGAIN, so
 * the budget shrinks only while waiting for room.
 */
#include "util/LineWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace util {

LineWriter::LineWriter(int fd, std::chrono::milliseconds budget) : fd(fd), left(budget) {}

void LineWriter::write(std::string_view line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (!(n < 0 && errno == EAGAIN && waitWritable())) {
            // A dead or stalled logger: the line is lost, the run goes on.
            ++droppedLines;
            return;
        }
    }
}

bool LineWriter::waitWritable() {
    using namespace std::chrono;
    if (left <= steady_clock::duration::zero()) {
        return false;
    }
    const auto start = steady_clock::now();
    pollfd target{fd, POLLOUT, 0};
    // Rounding up matters: 0.4 ms left polls for 1 ms, where 0 would return at once and keep the
    // loop spinning.
    const int timeout = static_cast<int>(ceil<milliseconds>(left).count());
    const int ready = ::poll(&target, 1, timeout);
    left -= steady_clock::now() - start;
    // An interrupted wait counts as room: the write is tried again, with the time already charged.
    return ready > 0 || (ready < 0 && errno == EINTR);
}

} // namespace util

#pragma once

#include "util/Log.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// The lines of a text as a reader of the log gets them: cut at each end of line, without the ends.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Collects the lines written while it lives instead of sending them on; for tests and fuzzing.
// A capture opened inside another takes the lines until it ends; then the outer one goes on.
class CapturedLog {
public:
    CapturedLog()
        : outer(std::exchange(current(), this)), previous(util::log::replaceSink(&collect)) {}
    ~CapturedLog() {
        util::log::replaceSink(previous);
        current() = outer;
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::string& str() const { return text; }
    std::vector<std::string> lines() const { return linesOf(text); }

private:
    // The sink is a plain function, so it finds the capture to fill here.
    static CapturedLog*& current() {
        static CapturedLog* innermost = nullptr;
        return innermost;
    }
    static void collect(const std::string& line) { current()->text += line; }

    CapturedLog* outer;
    util::log::Sink previous;
    std::string text;
};

} // namespace testkit

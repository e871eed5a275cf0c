#pragma once

#include "util/Log.h"

#include <string>

namespace util {

// Collects the lines written while it lives instead of sending them on; for tests and fuzzing.
// One at a time.
class CapturedLog {
public:
    CapturedLog() : previous(Log::replaceSink(&collect)) { text().clear(); }
    ~CapturedLog() { Log::replaceSink(previous); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::string& str() const { return text(); }

private:
    static std::string& text() {
        static std::string lines;
        return lines;
    }
    static void collect(const std::string& line) { text() += line; }

    Log::Sink previous;
};

} // namespace util

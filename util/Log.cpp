#include "util/Log.h"

#include <iostream>

namespace util {

void Log::emit(const std::string& line) {
    // One write per line, so a line reaches the log pipe whole.
    std::cout << line << std::flush;
}

} // namespace util

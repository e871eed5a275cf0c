#pragma once

#include <string>

namespace testkit {

// What a shell command printed on its standard output and error, and how it ended: its exit
// status, or -1 if it did not exit.
struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult runCommand(const std::string& command);

// The word as one shell word.
std::string shellQuoted(const std::string& word);

} // namespace testkit

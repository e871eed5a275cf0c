/*
 * Runs a command line through popen() and collects its merged output and exit status. The output
 * is read to its end before the pipe is closed, since closing waits for the command.
 */
#include "testkit/ShellCommand.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace testkit {
namespace {

class Pipe {
public:
    explicit Pipe(const std::string& command) : stream(::popen(command.c_str(), "r")) {}
    ~Pipe() {
        if (stream != nullptr) {
            ::pclose(stream);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool valid() const { return stream != nullptr; }

    std::string readAll() {
        std::string text;
        std::array<char, 4096> buffer{};
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), stream)) > 0;) {
            text.append(buffer.data(), got);
        }
        return text;
    }

    // The wait status of the command.
    int close() {
        const int status = ::pclose(stream);
        // Keeps the destructor from closing the stream a second time.
        stream = nullptr;
        return status;
    }

private:
    FILE* stream;
};

} // namespace

CommandResult runCommand(const std::string& command) {
    // The subshell makes the redirections cover a whole list such as "a; b", not just its last
    // command; input from /dev/null ends at once instead of waiting on the terminal.
    Pipe pipe("(" + command + ") 2>&1 </dev/null");
    if (!pipe.valid()) {
        return {-1, "cannot start: " + command};
    }
    CommandResult result;
    result.output = pipe.readAll();
    const int status = pipe.close();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace testkit

// db-phase-killer TOOL START DELAY-US REPORT
//
// Started in the sandbox before the tool. With START a path: waits until that file appears and
// finds the running TOOL by its executable. With START "--start": waits until a process running
// TOOL appears. Then waits DELAY-US microseconds from that moment and sends the tool SIGKILL.
// REPORT gets one line, "killed <us>" with the microseconds from that moment to the kill, or
// "exited <us>" when the tool was gone before the delay ran out (the time it still lived), or
// "no-file" / "no-tool" when nothing appeared within a minute.

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr microseconds PollInterval{20};
// A scan of /proc costs more than a stat; the window is calibrated from the same detection.
constexpr microseconds ScanInterval{100};
constexpr std::string_view AtToolStart = "--start";
constexpr std::chrono::seconds GiveUpAfter{60};

std::vector<std::string> commandLine(const std::filesystem::path& process) {
    std::ifstream file(process / "cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) {
        arguments.push_back(argument);
    }
    return arguments;
}

// A program of a foreign architecture runs inside the emulator that binfmt_misc hands it to:
// its exe is the emulator, started (perhaps through a link) as "EMULATOR PROGRAM ARGV0 ...", and
// its name the program's. Only the emulator's file name is compared: when it was opened in another
// mount namespace, exe shows its path from there.
bool runsEmulated(const std::filesystem::path& process, const std::filesystem::path& exe,
                  const std::filesystem::path& executable) {
    const std::vector<std::string> arguments = commandLine(process);
    std::ifstream commFile(process / "comm");
    std::string comm;
    std::getline(commFile, comm);
    std::error_code error;
    return arguments.size() >= 2 && arguments[1] == executable &&
           comm == executable.filename().string().substr(0, 15) &&
           std::filesystem::canonical(arguments[0], error).filename() == exe.filename();
}

// The tool in this pid namespace: the only processes here are the sandbox's own.
std::optional<pid_t> findProcess(const std::filesystem::path& executable) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && (exe == executable || runsEmulated(entry.path(), exe, executable))) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return std::nullopt;
}

// Running, or at least not yet reaped and not a zombie.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    std::string state;
    if (!(stat >> field >> field >> state)) {
        return false;
    }
    return state != "Z" && state != "X";
}

bool waitForFile(const std::filesystem::path& file) {
    const auto deadline = Clock::now() + GiveUpAfter;
    std::error_code error;
    while (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(PollInterval);
    }
    return true;
}

std::optional<pid_t> waitForProcess(const std::filesystem::path& executable) {
    const auto deadline = Clock::now() + GiveUpAfter;
    for (;;) {
        if (const std::optional<pid_t> pid = findProcess(executable)) {
            return pid;
        }
        if (Clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(ScanInterval);
    }
}

long long since(Clock::time_point start) {
    return std::chrono::duration_cast<microseconds>(Clock::now() - start).count();
}

// Sleeps until the delay is over or the tool is gone; the outcome line.
std::string killAfter(pid_t pid, microseconds delay, Clock::time_point seen) {
    while (Clock::now() - seen < delay) {
        if (!alive(pid)) {
            return "exited " + std::to_string(since(seen));
        }
        std::this_thread::sleep_for(std::min(PollInterval * 10, delay));
    }
    if (!alive(pid) || kill(pid, SIGKILL) != 0) {
        return "exited " + std::to_string(since(seen));
    }
    return "killed " + std::to_string(since(seen));
}

std::string killAtToolStart(const std::filesystem::path& tool, microseconds delay) {
    const std::optional<pid_t> pid = waitForProcess(tool);
    if (!pid) {
        return "no-tool";
    }
    return killAfter(*pid, delay, Clock::now());
}

std::string killAtFile(const std::filesystem::path& tool, const std::filesystem::path& file,
                       microseconds delay) {
    if (!waitForFile(file)) {
        return "no-file";
    }
    const auto seen = Clock::now();
    const std::optional<pid_t> pid = findProcess(tool);
    if (!pid) {
        return "exited 0";
    }
    return killAfter(*pid, delay, seen);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: db-phase-killer TOOL FILE|--start DELAY-US REPORT\n";
        return 2;
    }
    const std::filesystem::path tool = std::filesystem::canonical(argv[1]);
    const microseconds delay{std::strtoll(argv[3], nullptr, 10)};
    const std::string outcome =
        argv[2] == AtToolStart ? killAtToolStart(tool, delay) : killAtFile(tool, argv[2], delay);
    std::ofstream(argv[4]) << outcome << '\n';
    return 0;
}

/*
 * Runs the sandbox script as a child process and reads back what it left on disk. The options
 * become a command line, the script runs to its end while SandboxRun's base class is being
 * initialized, and then a ToolRun is built for each tool of each round from its directory. Exit
 * status and times are read once, at construction; console, logger input and reports are read from
 * the files at each call, so the output directory must outlive these objects. The script's own
 * exit status is dropped: a run counts as completed by its status file.
 */
#include "SandboxRun.h"

#include "testkit/ShellCommand.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace e2e {
namespace {

// A file that cannot be opened gives an empty string, just as an empty file does; the ToolRun
// constructor relies on this to recognise a tool that left no status.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line and a last line without one is kept: "a\nb\n" and "a\nb" both
// give two lines, an empty text gives none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

const char* loggerOption(LoggerKind kind) {
    switch (kind) {
    case LoggerKind::Syslog:
        return "syslog";
    case LoggerKind::Stalled:
        return "stalled";
    case LoggerKind::Missing:
        return "missing";
    case LoggerKind::StandIn:
        break;
    }
    return "standin";
}

std::vector<std::string> sandboxArguments(const SandboxOptions& options,
                                          const std::filesystem::path& directory) {
    const std::string tool = options.tool.empty() ? PRE_UPDATE_E2E_TOOL : options.tool;
    // The first element is also the path of the program that runSandbox() starts, so it has to
    // stay in front.
    std::vector<std::string> args{"/bin/bash",    PRE_UPDATE_E2E_SANDBOX,
                                  "--out",        directory.string(),
                                  "--tool",       tool,
                                  "--logger",     loggerOption(options.logger),
                                  "--watchdog",   std::to_string(options.watchdogSeconds),
                                  "--concurrent", std::to_string(options.concurrent)};
    // Faults and simulator arguments are passed on only together with the simulator.
    if (options.simulator) {
        args.insert(args.end(), {"--sim", PRE_UPDATE_E2E_SIMULATOR, "--modules",
                                 std::to_string(options.modules)});
        for (const std::string& fault : options.faults) {
            args.insert(args.end(), {"--fault", fault});
        }
        for (const std::string& arg : options.simulatorArgs) {
            args.insert(args.end(), {"--sim-arg", arg});
        }
    }
    if (!options.setup.empty()) {
        args.insert(args.end(), {"--setup", options.setup});
    }
    for (const std::string& command : options.retriesAfter) {
        args.insert(args.end(), {"--retry-after", command});
    }
    // Each argument gets a flag of its own, so {"--wait", "0"} becomes --tool-arg --wait
    // --tool-arg 0 and the script does not take --wait for an option of its own.
    for (const std::string& arg : options.toolArgs) {
        args.insert(args.end(), {"--tool-arg", arg});
    }
    return args;
}

// Runs the sandbox with its output in sandbox.log; its exit status.
int runSandbox(const std::vector<std::string>& args, const std::filesystem::path& directory) {
    // The directory must exist already: opening the log creates the file but not its parent.
    const std::string log = (directory / "sandbox.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This has to follow the opening of descriptor 1, so that errors go to the same log rather
    // than to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers borrow from args, which stays unchanged until the child is started.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number instead of -1, and it does not search PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start the sandbox");
    }
    int waitStatus = 0;
    // A signal can interrupt the wait while the child still runs; giving up then would let the
    // results be read too early.
    while (waitpid(pid, &waitStatus, 0) == -1) {
        if (errno != EINTR) {
            throw std::runtime_error("lost the sandbox process");
        }
    }
    // Death by a signal is reported as a shell does it: signal 9 gives 128 + 9 = 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Where sandbox.sh puts the tools of each round.
std::vector<std::vector<ToolRun>> roundsIn(const SandboxOptions& options,
                                           const std::filesystem::path& directory) {
    std::vector<std::vector<ToolRun>> rounds;
    // Round 0 is the first start and each retry adds one, hence <=: two retries give the directory
    // itself, retry-1 and retry-2.
    for (std::size_t round = 0; round <= options.retriesAfter.size(); ++round) {
        const std::filesystem::path roundDirectory =
            round == 0 ? directory : directory / ("retry-" + std::to_string(round));
        std::vector<ToolRun>& tools = rounds.emplace_back();
        for (unsigned index = 1; index <= options.concurrent; ++index) {
            // The first tool writes straight into the round's directory, the others below it; the
            // second tool of round 1 is in retry-1/concurrent-2. All tools of a round share its
            // var copy.
            tools.emplace_back(index == 1
                                   ? roundDirectory
                                   : roundDirectory / ("concurrent-" + std::to_string(index)),
                               roundDirectory / "var");
        }
    }
    return rounds;
}

// The directory, once the sandbox has run with it.
std::filesystem::path ranSandbox(const SandboxOptions& options,
                                 const std::filesystem::path& directory) {
    runSandbox(sandboxArguments(options, directory), directory);
    return directory;
}

// Keeps the first 4000 bytes and marks a cut; the result ends in a newline either way, so the next
// heading starts on its own line.
std::string limited(const std::string& content) {
    constexpr std::size_t limit = 4000;
    return content.substr(0, limit) + (content.size() > limit ? "\n[...]\n" : "\n");
}

} // namespace

ToolRun::ToolRun(std::filesystem::path toolDirectory, std::filesystem::path varCopy)
    : directory(std::move(toolDirectory)), varCopy(std::move(varCopy)) {
    const std::string statusText = readOutput("status");
    // Without a status the times stay zero. With one, wall-us and started-ns must hold numbers
    // too, since std::stoll throws on empty text.
    if (!statusText.empty()) {
        status = std::stoi(statusText);
        wall = std::chrono::microseconds(std::stoll(readOutput("wall-us")));
        started = std::chrono::nanoseconds(std::stoll(readOutput("started-ns")));
    }
}

// The end is exclusive: a run started at 100 ns that took 1 us ends at 1100 ns and does not
// overlap one started at 1100 ns.
bool ToolRun::overlaps(const ToolRun& other) const {
    return started < other.started + other.wall && other.started < started + wall;
}

// An .args file holds one argument per line, and the .input file of the same stem belongs to it. A
// multimap keeps loggers started with equal arguments apart.
std::multimap<std::string, std::filesystem::path> ToolRun::standInLoggers() const {
    std::multimap<std::string, std::filesystem::path> loggers;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".args") {
            continue;
        }
        std::string joined;
        for (const std::string& arg : splitLines(readFile(entry.path()))) {
            joined += (joined.empty() ? "" : " ") + arg;
        }
        std::filesystem::path input = entry.path();
        loggers.emplace(joined, input.replace_extension(".input"));
    }
    return loggers;
}

std::vector<std::string> ToolRun::loggerInvocations() const {
    std::vector<std::string> invocations;
    for (const auto& [invocation, input] : standInLoggers()) {
        invocations.push_back(invocation);
    }
    return invocations;
}

std::string ToolRun::loggerInput(const std::string& invocation) const {
    const auto loggers = standInLoggers();
    // The text must match the joined arguments exactly; if several loggers share them, the input
    // of just one is returned.
    const auto logger = loggers.find(invocation);
    return logger == loggers.end() ? std::string() : readFile(logger->second);
}

std::string ToolRun::infoInput() const {
    return loggerInput("-t pre-update -p daemon.info");
}

std::vector<std::string> ToolRun::infoLines() const {
    return splitLines(infoInput());
}

std::string ToolRun::console() const {
    return readOutput("console.txt");
}

std::vector<std::string> ToolRun::sanitizerReports() const {
    std::vector<std::string> reports;
    const std::string outputs = console() + loggerInput("-t pre-update -p daemon.err") +
                                infoInput() + readOutput("syslog.log");
    for (const std::string& line : splitLines(outputs)) {
        // The undefined behaviour sanitizer's messages say "runtime error:" without naming a
        // sanitizer, so both texts are searched for.
        if (line.find("Sanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos) {
            reports.push_back(line);
        }
    }
    return reports;
}

std::string ToolRun::readOutput(const std::string& name) const {
    return readFile(directory / name);
}

std::string ToolRun::diagnostics() const {
    std::ostringstream text;
    text << "output directory " << directory.string() << '\n';
    const std::map<std::string, std::string> parts{
        {"console", console()},
        {"info logger", infoInput()},
        {"err logger", loggerInput("-t pre-update -p daemon.err")}};
    for (const auto& [name, content] : parts) {
        text << "--- " << name << ":\n" << limited(content);
    }
    return text.str();
}

// The base is initialized before allRounds, so the script has ended by the time roundsIn() reads
// the files.
SandboxRun::SandboxRun(const SandboxOptions& options, std::filesystem::path outputDirectory)
    : ToolRun(ranSandbox(options, outputDirectory), outputDirectory / "var"),
      allRounds(roundsIn(options, outputDirectory)) {}

const ToolRun& SandboxRun::retry(std::size_t number) const {
    // Number 0 would be the first round; a number past the last retry throws std::out_of_range.
    return allRounds.at(number).front();
}

// Builds a setup command that puts the wrapper at the deployed path and keeps the real tool
// reachable under /dev/shm/real. The tool is mounted first, because afterwards the deployed path
// shows the wrapper. The touch creates the file that a bind mount needs as its target.
std::string wrapTool(const std::string& wrapper, const std::string& tool) {
    using testkit::shellQuoted;
    const std::string deployed = shellQuoted(PRE_UPDATE_E2E_TOOL);
    return "mkdir -p /dev/shm/real && touch /dev/shm/real/pre-update && mount --bind " +
           (tool.empty() ? deployed : shellQuoted(tool)) +
           " /dev/shm/real/pre-update && mount --bind " + shellQuoted(wrapper) + " " + deployed;
}

// Hides the base method without being virtual, so a call through a ToolRun reference gives the
// tool's part alone.
std::string SandboxRun::diagnostics() const {
    return "--- sandbox:\n" + limited(readOutput("sandbox.log")) + "--- simulator:\n" +
           limited(readOutput("sim.stderr")) + ToolRun::diagnostics();
}

} // namespace e2e

/*
 * Runs the device-sim program as a real child process and checks what only a process shows: exit
 * statuses, output on stdout and stderr, the dump file and its handling of signals. SimProcess
 * starts the child with both streams going to files in the fixture's scratch directory, which the
 * tests poll to learn when it listens. Only then does a SimTestClient connect, and finish collects
 * the exit status last.
 */
#include "SimTestClient.h"

#include "sim/DeviceSimulator.h"
#include "sim/FaultSet.h"
#include "sim/SimulatorCommandLine.h"
#include "testkit/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawn is given it so that the child inherits
// the environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that does not exist yet reads as empty text, so polling may begin before the child has
// written.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// device-sim as a child process, its stdout and stderr captured in files.
class SimProcess {
public:
    SimProcess(const fs::path& dir, std::vector<std::string> args)
        : stdoutFile(dir / "stdout"), stderrFile(dir / "stderr") {
        // The program path becomes argv[0]. It goes in before the pointers are taken, since
        // inserting moves the strings they point into.
        args.insert(args.begin(), DEVICE_SIM_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a child that a failed assertion left running and reaps it, so no process outlives its
    // test.
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Waits (generously) until stderr holds a line with text.
    bool waitForOutput(const std::string& text) const {
        // 600 rounds of 50 ms, about 30 seconds at most.
        for (int i = 0; i < 600; ++i) {
            if (output().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string output() const { return readFile(stderrFile); }
    std::string standardOutput() const { return readFile(stdoutFile); }

    // The exit status, after signal (0: none) has been sent.
    int finish(int signal) {
        if (signal != 0) {
            kill(pid, signal);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Marks the child as reaped; otherwise the destructor would signal a process id that the
        // system may have reused.
        pid = -1;
        // -1 stands for death by a signal, so a 0 after SIGTERM means that the program caught it
        // and exited in order.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path stdoutFile;
    fs::path stderrFile;
    pid_t pid = -1;
};

class DeviceSimProcessTest : public testing::Test {
protected:
    void SetUp() override { port = sim::DeviceSimulator::freePort(); }

    // Must stay above dir, which is initialised from it.
    const testkit::ScratchDirectory scratch{"device-sim-test"};
    const fs::path dir = scratch.path();
    std::uint16_t port = 0;
};

TEST_F(DeviceSimProcessTest, DumpsItsCountersListensAndStopsOnTerm) {
    const fs::path dump = dir / "counters.tsv";
    SimProcess process(dir, {"--port", std::to_string(port), "--modules", "3", "--seed", "9",
                             "--dump", dump.string()});
    // Waits for the line's end, not just its start, because the whole output is compared next.
    ASSERT_TRUE(process.waitForOutput("\n")) << process.output();
    EXPECT_EQ(process.output(),
              "device-sim: listening on port " + std::to_string(port) + " (3 modules, seed 9)\n");

    // A simulator in this process with the same modules and seed yields the same counters, which
    // give the expected dump. %.17g has enough digits to restore any double exactly.
    sim::SimulatorOptions same;
    same.modules = 3;
    same.seed = 9;
    std::string expected;
    for (const auto& counter : sim::DeviceSimulator(same).counters()) {
        char value[64];
        std::snprintf(value, sizeof value, "%.17g", counter.value);
        expected += counter.nodeId + "\t" + counter.browsePath + "\t" + value + "\n";
    }
    EXPECT_EQ(readFile(dump), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 135 + 3 * 90);

    // The client is still connected when SIGTERM arrives, and the exit must be orderly all the
    // same.
    SimTestClient client;
    EXPECT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    EXPECT_EQ(process.finish(SIGTERM), 0);
    // No temporary file may remain beside the finished dump.
    for (const auto& file : fs::directory_iterator(dir)) {
        EXPECT_EQ(file.path().string().find(".tmp"), std::string::npos) << file.path();
    }
}

TEST_F(DeviceSimProcessTest, ExitOnLookupEndsTheProcess) {
    SimProcess process(dir, {"--port", std::to_string(port), "--fault", "exit-on-lookup"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    SimTestClient client(500);
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    EXPECT_NE(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(outputSize, 0u);
    // No signal is sent: the process has to end by itself, with status 3.
    EXPECT_EQ(process.finish(0), 3);
}

TEST_F(DeviceSimProcessTest, SessionLimitAndFrozenSessionsComeFromTheCommandLine) {
    SimProcess process(
        dir, {"--port", std::to_string(port), "--max-sessions", "2", "--freeze-sessions", "1"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    SimTestClient frozen(300);
    SimTestClient served(300);
    SimTestClient refused(300);
    // The order of connecting decides the roles: the first session is the frozen one, the second
    // fills the limit of 2, and the third is refused.
    ASSERT_EQ(frozen.connect(port), UA_STATUSCODE_GOOD);
    ASSERT_EQ(served.connect(port), UA_STATUSCODE_GOOD);
    EXPECT_EQ(refused.connect(port), UA_STATUSCODE_BADTOOMANYSESSIONS);
    UA_StatusCode frozenStatus = UA_STATUSCODE_GOOD;
    UA_StatusCode servedStatus = UA_STATUSCODE_GOOD;
    UA_NodeId unanswered = frozen.device(&frozenStatus);
    UA_NodeId device = served.device(&servedStatus);
    // A frozen session connects normally but its requests get no answer, while the session beside
    // it is served.
    EXPECT_EQ(frozenStatus, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_EQ(servedStatus, UA_STATUSCODE_GOOD);
    UA_NodeId_clear(&unanswered);
    UA_NodeId_clear(&device);
    EXPECT_EQ(process.finish(SIGTERM), 0);
}

TEST_F(DeviceSimProcessTest, HelpNamesEveryFaultAndServesNothing) {
    SimProcess process(dir, {"--port", std::to_string(port), "--help"});
    EXPECT_EQ(process.finish(0), 0);
    const std::string help = process.standardOutput();
    EXPECT_EQ(help, sim::SimulatorCommandLine::help());
    for (const std::string& name : sim::FaultSet::names()) {
        // The space after the name keeps a fault from passing merely because a longer name begins
        // with it.
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
    }
    // An empty stderr also shows that the listening line was never printed.
    EXPECT_EQ(process.output(), "");
}

TEST_F(DeviceSimProcessTest, RefusesBadArgumentsWithUsage) {
    SimProcess process(dir, {"--fault", "no-such-fault"});
    // Bad arguments end with status 2, distinct from the 3 of exit-on-lookup, and the usage goes
    // to stderr.
    EXPECT_EQ(process.finish(0), 2);
    EXPECT_NE(process.output().find("usage: device-sim"), std::string::npos) << process.output();
}

} // namespace

/*
 * Runs the device-sim program as a real child process and checks what can be seen from outside:
 * its stderr, dump file, exit status and behaviour towards a client. Each test gets its own
 * directory and port from the fixture, starts a process, waits for a line of output where it needs
 * the server, and then collects the exit status. The output file is the only signal that the
 * server is ready, so a client connects only after the wait. Counters built in this process from
 * the same seed serve as the expected dump.
 */
#include "SimTestClient.h"

#include "sim/DeviceSimulator.h"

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

// POSIX leaves this declaration to the program. It is passed on so that the child inherits the
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so callers may poll before it exists.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// device-sim as a child process, its stderr captured in a file.
class SimProcess {
public:
    // args is taken by value because the program path goes in front and argv needs writable
    // characters. The pointers are collected after that insertion, which would otherwise
    // invalidate them, and argv must end in a null pointer.
    SimProcess(const fs::path& dir, std::vector<std::string> args) : stderrFile_(dir / "stderr") {
        args.insert(args.begin(), DEVICE_SIM_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file is opened in the child in place of its stderr, and truncated so that no older
        // output can satisfy a wait.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Cleans up when a test ends before finish, for example on a failed ASSERT. The wait reaps the
    // child, and the check matters because kill with -1 would signal every process it may.
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits (generously) until stderr holds a line with text.
    bool waitForOutput(const std::string& text) const {
        // 600 rounds of 50 ms allow about 30 seconds. An early exit of the child is not noticed,
        // so then the full time passes.
        for (int i = 0; i < 600; ++i) {
            if (output().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string output() const { return readFile(stderrFile_); }

    // The exit status, after signal (0: none) has been sent.
    int finish(int signal) {
        if (signal != 0) {
            kill(pid_, signal);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        // Once reaped, the pid may be reused by the system. Forgetting it keeps the destructor
        // from killing a stranger.
        pid_ = -1;
        // -1 means the child was ended by a signal, which no exit status can be confused with.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path stderrFile_;
    pid_t pid_ = -1;
};

// The objects of a test body are destroyed before TearDown runs, so the child is gone by the time
// its directory is removed.
class DeviceSimProcessTest : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel out of each other's
        // files.
        dir_ = fs::temp_directory_path() /
               ("device-sim-test-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        port_ = DeviceSimulator::freePort();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::uint16_t port_ = 0;
};

TEST_F(DeviceSimProcessTest, DumpsItsCountersListensAndStopsOnTerm) {
    const fs::path dump = dir_ / "counters.tsv";
    SimProcess process(dir_, {"--port", std::to_string(port_), "--modules", "3", "--seed", "9",
                              "--dump", dump.string()});
    // Waiting for the line break ensures the line is complete before it is compared exactly.
    ASSERT_TRUE(process.waitForOutput("\n")) << process.output();
    EXPECT_EQ(process.output(),
              "device-sim: listening on port " + std::to_string(port_) + " (3 modules, seed 9)\n");

    SimulatorOptions same;
    same.modules = 3;
    same.seed = 9;
    std::string expected;
    for (const auto& counter : DeviceSimulator(same).counters()) {
        char value[64];
        // 17 significant digits are enough to tell any two doubles apart, so the text comparison
        // checks the exact values.
        std::snprintf(value, sizeof value, "%.17g", counter.value);
        expected += counter.nodeId + "\t" + counter.browsePath + "\t" + value + "\n";
    }
    EXPECT_EQ(readFile(dump), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 135 + 3 * 90);

    SimTestClient client;
    EXPECT_EQ(client.connect(port_), UA_STATUSCODE_GOOD);
    EXPECT_EQ(process.finish(SIGTERM), 0);
    // No temporary file may remain beside the dump once the process has stopped.
    for (const auto& file : fs::directory_iterator(dir_)) {
        EXPECT_EQ(file.path().string().find(".tmp"), std::string::npos) << file.path();
    }
}

TEST_F(DeviceSimProcessTest, ExitOnLookupEndsTheProcess) {
    SimProcess process(dir_, {"--port", std::to_string(port_), "--fault", "exit-on-lookup"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    // A short timeout keeps the test quick, as the process exits during the call and no good
    // answer can come.
    SimTestClient client(500);
    ASSERT_EQ(client.connect(port_), UA_STATUSCODE_GOOD);
    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    EXPECT_NE(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(outputSize, 0u);
    // No signal is sent: the process must end by itself, with status 3.
    EXPECT_EQ(process.finish(0), 3);
}

TEST_F(DeviceSimProcessTest, RefusesBadArgumentsWithUsage) {
    SimProcess process(dir_, {"--fault", "no-such-fault"});
    // finish waits for the exit, so stderr is complete when it is searched for the usage text.
    EXPECT_EQ(process.finish(0), 2);
    EXPECT_NE(process.output().find("usage: device-sim"), std::string::npos) << process.output();
}

} // namespace

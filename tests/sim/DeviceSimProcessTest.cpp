/*
 * Runs the device-sim program as a child process and checks what can be seen from outside: its
 * output, exit status, dump files and the sessions it serves. Each test gets a scratch directory
 * and a free port from the fixture, starts the program through SimProcess and, where it is to
 * serve, waits for its message before connecting. Output compared in full is read after the
 * process has ended or after its complete line has arrived. The later tests feed the dump of one
 * device to another and check the messages for input the program refuses.
 */
#include "SimTestClient.h"
#include "TestCertificate.h"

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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX has a program declare this itself. It hands the child the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as empty text. waitForOutput depends on that, since the child
// may not have created its stderr file yet.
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
        // Goes in before the pointers below are taken: an insertion moves the strings, and argv
        // would then point to the wrong places.
        args.insert(args.begin(), DEVICE_SIM_PATH);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Another process's output must not be taken for this one's: under user-mode emulation
        // posix_spawn returns before the child has opened (and truncated) these files.
        fs::remove(stdoutFile);
        fs::remove(stderrFile);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // EXPECT and not ASSERT, because ASSERT contains a return statement that a constructor
        // does not allow.
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a child that the test has not finished, for instance after a failed ASSERT, and reaps
    // it so that no zombie stays. The check on pid matters: finish leaves -1 there, and kill with
    // -1 would signal every process the user may signal.
    ~SimProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Waits (generously) until stderr holds a line with text.
    bool waitForOutput(const std::string& text) const {
        // 600 rounds of 50 ms make about 30 seconds before giving up; the loop returns as soon as
        // the text is there.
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
        // With 0 nothing is sent and waitpid blocks until the child ends on its own, so 0 suits
        // only runs that stop by themselves.
        if (signal != 0) {
            kill(pid, signal);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The child is reaped and its number may be given to another process, so the destructor
        // must not use it again. For the same reason finish is called once for each process.
        pid = -1;
        // A child killed by a signal gives -1. An expected 0 after SIGTERM therefore means that
        // the program caught the signal and exited normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path stdoutFile;
    fs::path stderrFile;
    pid_t pid = -1;
};

class DeviceSimProcessTest : public testing::Test {
protected:
    // Chosen before the child starts, because the test has to put the port on the command line and
    // connect to it later.
    void SetUp() override { port = sim::DeviceSimulator::freePort(); }

    // Declared before dir, which is initialised from it; members are initialised in the order of
    // their declaration.
    const testkit::ScratchDirectory scratch{"device-sim-test"};
    const fs::path dir = scratch.path();
    std::uint16_t port = 0;
};

TEST_F(DeviceSimProcessTest, DumpsItsCountersListensAndStopsOnTerm) {
    const fs::path dump = dir / "counters.tsv";
    SimProcess process(dir, {"--port", std::to_string(port), "--modules", "3", "--seed", "9",
                             "--dump", dump.string()});
    // Waits for the end of the line, not just for its first words, because the next check compares
    // the whole output.
    ASSERT_TRUE(process.waitForOutput("\n")) << process.output();
    EXPECT_EQ(process.output(),
              "device-sim: listening on port " + std::to_string(port) + " (3 modules, seed 9)\n");

    // The same module count and seed must give the same counters, so a device built in this
    // process supplies the expected dump without being started.
    sim::SimulatorOptions same;
    same.modules = 3;
    same.seed = 9;
    std::string expected;
    for (const auto& counter : sim::DeviceSimulator(same).counters()) {
        char value[64];
        // 17 significant digits are enough to give back exactly the same double when the text is
        // read again.
        std::snprintf(value, sizeof value, "%.17g", counter.value);
        expected += counter.nodeId + "\t" + counter.browsePath + "\t" + value + "\n";
    }
    EXPECT_EQ(readFile(dump), expected);
    // A device has 135 counters of its own and 90 for each module: 135 + 3 * 90 = 405 lines.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 135 + 3 * 90);

    SimTestClient client;
    EXPECT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    EXPECT_EQ(process.finish(SIGTERM), 0);
    // Looked at after the exit: no file with a temporary name may be left beside the dump.
    for (const auto& file : fs::directory_iterator(dir)) {
        EXPECT_EQ(file.path().string().find(".tmp"), std::string::npos) << file.path();
    }
}

// The lookup fails because its answer never comes. The process then has to end without a signal,
// with status 3, which sets this exit apart from the 1 and 2 of refused starts.
TEST_F(DeviceSimProcessTest, ExitOnLookupEndsTheProcess) {
    SimProcess process(dir, {"--port", std::to_string(port), "--fault", "exit-on-lookup"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    SimTestClient client(500);
    ASSERT_EQ(client.connect(port), UA_STATUSCODE_GOOD);
    size_t outputSize = 0;
    UA_Variant* outputs = nullptr;
    EXPECT_NE(client.lookup(1, &outputSize, &outputs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(outputSize, 0u);
    EXPECT_EQ(process.finish(0), 3);
}

// The first session is frozen but still takes one of the two places, so the third client is
// refused. The order of the connects decides each client's part.
TEST_F(DeviceSimProcessTest, SessionLimitAndFrozenSessionsComeFromTheCommandLine) {
    SimProcess process(
        dir, {"--port", std::to_string(port), "--max-sessions", "2", "--freeze-sessions", "1"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    SimTestClient frozen(300);
    SimTestClient served(300);
    SimTestClient refused(300);
    ASSERT_EQ(frozen.connect(port), UA_STATUSCODE_GOOD);
    ASSERT_EQ(served.connect(port), UA_STATUSCODE_GOOD);
    EXPECT_EQ(refused.connect(port), UA_STATUSCODE_BADTOOMANYSESSIONS);
    UA_StatusCode frozenStatus = UA_STATUSCODE_GOOD;
    UA_StatusCode servedStatus = UA_STATUSCODE_GOOD;
    UA_NodeId unanswered = frozen.device(&frozenStatus);
    UA_NodeId device = served.device(&servedStatus);
    EXPECT_EQ(frozenStatus, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_EQ(servedStatus, UA_STATUSCODE_GOOD);
    // The ids are plain library values here, so the test clears them itself, including the one
    // from the failed request.
    UA_NodeId_clear(&unanswered);
    UA_NodeId_clear(&device);
    EXPECT_EQ(process.finish(SIGTERM), 0);
}

// The security and the address from the command line: the pair made in the files, a user with
// a password alone let in over SignAndEncrypt, on that address.
TEST_F(DeviceSimProcessTest, SecurityAndListenAddressComeFromTheCommandLine) {
    const fs::path certificate = dir / "device.der";
    SimProcess process(dir, {"--port", std::to_string(port), "--listen", "127.0.0.1", "--security",
                             "sign-encrypt", "--policy", "Aes128_Sha256_RsaOaep", "--certificate",
                             certificate.string(), "--private-key", (dir / "device.key").string(),
                             "--user", "operator:secret", "--no-anonymous"});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    // Read only after the program reports that it listens; before that the file might not exist
    // and would read as empty.
    const std::string made = readFile(certificate);
    const TestCertificate client("urn:power-meter:test:client");
    SimTestClient::Security security;
    security.mode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    security.identity = &client;
    security.deviceCertificate = &made;
    // The first attempt runs while user is still empty, which makes it anonymous; the same
    // settings with a user and password then get in.
    SimTestClient anonymous(security);
    EXPECT_EQ(anonymous.connect("opc.tcp://127.0.0.1:" + std::to_string(port)),
              UA_STATUSCODE_BADIDENTITYTOKENREJECTED);
    security.user = "operator";
    security.password = "secret";
    SimTestClient user(security);
    ASSERT_EQ(user.connect("opc.tcp://127.0.0.1:" + std::to_string(port)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(user.channelPolicy(),
              "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep");
    EXPECT_EQ(process.finish(SIGTERM), 0);
}

TEST_F(DeviceSimProcessTest, HelpNamesEveryFaultAndServesNothing) {
    SimProcess process(dir, {"--port", std::to_string(port), "--help"});
    // The program ends by itself although a port was given, and the captured output is complete
    // once it has.
    EXPECT_EQ(process.finish(0), 0);
    const std::string help = process.standardOutput();
    EXPECT_EQ(help, sim::SimulatorCommandLine::help());
    for (const std::string& name : sim::FaultSet::names()) {
        // The line break, the indent and the space after the name make this match a whole entry,
        // so a name that is only the beginning of another is not found by accident.
        EXPECT_NE(help.find("\n  " + name + " "), std::string::npos) << name;
    }
    EXPECT_EQ(process.output(), "");
}

// Browse path to value text, of a dump file; node ids differ between devices.
std::map<std::string, std::string> valuesByPath(const fs::path& dump) {
    std::map<std::string, std::string> values;
    std::istringstream lines(readFile(dump));
    for (std::string line; std::getline(lines, line);) {
        // A line holds node id, path and value with tabs between. In "ns=2;i=6000", tab, "A/B",
        // tab, "12.5" the first tab is at 11, so path is 12; the second is at 15, so the path
        // takes 15 - 12 = 3 characters and the value starts at 16.
        const std::size_t path = line.find('\t') + 1;
        const std::size_t value = line.find('\t', path);
        // emplace refuses a path it already holds, so a counter dumped twice fails here.
        EXPECT_TRUE(values.emplace(line.substr(path, value - path), line.substr(value + 1)).second)
            << line;
    }
    return values;
}

// What a device serves after changes, dumped, makes another device (fewer modules, other ids
// and values) serve the same counters with the same values.
TEST_F(DeviceSimProcessTest, ADumpAfterChangesRoundTripsIntoValues) {
    const std::string set = "Device/Modules/Module1/Measurements/IG1/I2/Energies/Base/WQ";
    const std::string dropped = "Device/Measurements/IG3/Energies/Base/WS";
    const fs::path changed = dir / "changed.tsv";
    {
        // The block ends this process before the second one starts on the same port.
        SimProcess process(dir, {"--port", std::to_string(port), "--modules", "2", "--seed", "3",
                                 "--change", "advance:10", "--change", "set:" + set + "=5.5",
                                 "--change", "drop-module:2", "--change", "drop:" + dropped,
                                 "--dump", changed.string()});
        ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
        EXPECT_EQ(process.finish(SIGTERM), 0);
    }
    const auto before = valuesByPath(changed);
    // Two modules would give 135 + 2 * 90 counters. Dropping module 2 takes away 90 and dropping
    // one path takes 1 more, which leaves 224.
    ASSERT_EQ(before.size(), 135u + 90u - 1u);
    // The set comes after the advance on the command line, and its value stands unchanged in the
    // dump.
    EXPECT_EQ(before.at(set), "5.5");
    EXPECT_EQ(before.count(dropped), 0u);

    const fs::path again = dir / "again.tsv";
    // One module matches what was left of the first device. The same path is dropped again because
    // the values file does not mention it, and this device would otherwise serve it with a value
    // of its own.
    SimProcess process(dir,
                       {"--port", std::to_string(port), "--modules", "1", "--seed", "4", "--values",
                        changed.string(), "--change", "drop:" + dropped, "--dump", again.string()});
    ASSERT_TRUE(process.waitForOutput("listening")) << process.output();
    EXPECT_EQ(process.finish(SIGTERM), 0);
    EXPECT_EQ(valuesByPath(again), before);
    EXPECT_NE(readFile(again), readFile(changed)) << "other node ids, in another order";
}

// Each refusal: its message on standard error, a status that is not 0, nothing served or
// dumped.
TEST_F(DeviceSimProcessTest, RefusesToStartWithValuesOrChangesItCannotUse) {
    const std::string wp = "Device/Measurements/IG1/Energies/Base/WP";
    const std::string line = "ns=2;i=6000\t" + wp + "\t12.5\n";
    // Follows the message when an argument itself is malformed, with status 2. Well-formed
    // arguments whose content does not fit the device end with status 1 and no usage.
    const std::string usage = std::string("\n") + sim::SimulatorCommandLine::usage() + "\n";
    struct Case {
        std::string name;
        std::string values; // content of the values file, given when not empty
        std::vector<std::string> changes;
        std::string error; // after "device-sim: "; VALUES stands for the file's name
        int status;
    };
    const std::vector<Case> cases = {
        {"malformed line",
         line + "ns=2;i=6001 " + wp + " 12.5\n",
         {},
         "VALUES, line 2: needs a "
         "node id, a browse path and a value, separated by tabs\n",
         1},
        {"value no number",
         line + line + "ns=2;i=6001\t" + wp + "\t12,5\n",
         {},
         "VALUES, line 3: the value '12,5' is no number\n",
         1},
        {"unknown path in values",
         "ns=2;i=6000\tDevice/Modules/Module3/Measurements/IG1/"
         "Energies/Base/WP\t1\n",
         {},
         "VALUES, line 1: the device has no counter "
         "Device/Modules/Module3/Measurements/IG1/Energies/Base/WP\n",
         1},
        {"unknown path in a change",
         "",
         {"drop:Device/Measurements/IG4/Energies/Base/WP"},
         "--change drop:Device/Measurements/IG4/Energies/Base/WP: the device has no counter "
         "Device/Measurements/IG4/Energies/Base/WP\n",
         1},
        {"unknown module",
         "",
         {"advance:1", "drop-module:3"},
         "--change drop-module:3: the device has no module 3\n",
         1},
        {"bad change",
         "",
         {"advance:1", "grow:" + wp},
         "--change needs advance:DELTA, drop-module:N, drop:PATH, set:PATH=VALUE, add:PATH=DELTA "
         "or bad-status:PATH, not 'grow:" +
             wp + "'" + usage,
         2},
        {"bad number",
         "",
         {"set:" + wp + "=12.5.1"},
         "--change set:" + wp + "= needs a number, not '12.5.1'" + usage,
         2},
        {"no values file", "", {}, "cannot read VALUES\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path values = dir / "values.tsv";
        const fs::path dump = dir / "dump.tsv";
        // Removes the file of the case before; "no values file" needs the path to be absent.
        fs::remove(values);
        std::vector<std::string> args = {"--port", std::to_string(port), "--dump", dump.string()};
        // That case has no content either, so only its name separates it from the cases that are
        // to run without --values.
        if (!c.values.empty() || c.name == "no values file") {
            args.insert(args.end(), {"--values", values.string()});
        }
        if (!c.values.empty()) {
            std::ofstream(values) << c.values;
        }
        for (const auto& change : c.changes) {
            args.insert(args.end(), {"--change", change});
        }
        SimProcess process(dir, args);
        EXPECT_EQ(process.finish(0), c.status);
        std::string error = c.error;
        // The scratch path is known only at run time, so the table holds a placeholder of six
        // characters, replaced here where a message has one.
        if (const std::size_t at = error.find("VALUES"); at != std::string::npos) {
            error.replace(at, 6, values.string());
        }
        // Compared in full, which also rules out a "listening" line: the program must not have
        // begun to serve.
        EXPECT_EQ(process.output(), "device-sim: " + error);
        EXPECT_FALSE(fs::exists(dump));
    }
}

TEST_F(DeviceSimProcessTest, RefusesBadArgumentsWithUsage) {
    // No port is needed, as the unknown fault has to be refused while the arguments are read.
    SimProcess process(dir, {"--fault", "no-such-fault"});
    EXPECT_EQ(process.finish(0), 2);
    EXPECT_NE(process.output().find("usage: device-sim"), std::string::npos) << process.output();
}

} // namespace

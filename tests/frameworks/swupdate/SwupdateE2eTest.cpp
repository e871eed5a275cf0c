// SWUpdate as Debian ships it, installing a signed update on a sandboxed device whose
// swupdate.cfg is the shipped example (the hook as its pre-update command), or whose update
// carries the shipped preinstall script: the update is installed only when the counters were
// saved first, unless the hook is told to warn.

#include "E2eFixture.h"
#include "HookDeployment.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ScratchDirectory.h"
#include "testkit/ShellCommand.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace frameworks {
namespace {

namespace fs = std::filesystem;
using e2e::DumpedCounter;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::HasSubstr;
using testkit::shellQuoted;

constexpr const char* Slot = "/dev/shm/swupdate/slot";
constexpr const char* HookTag = "pre-update-hook: ";
// SWUpdate logs this before it writes an image (after the preinstall scripts).
constexpr const char* InstallationLine = "[install_single_image]";

fs::path examplesDirectory() {
    return fs::path(frameworksDirectory()).parent_path().parent_path() / "packaging" / "examples" /
           "swupdate";
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A one-line file's line.
std::string readWord(const fs::path& file) {
    std::string word = readText(file);
    if (word.ends_with('\n')) {
        word.pop_back();
    }
    return word;
}

// How the device runs the hook: as swupdate.cfg's pre-update command, as the pre-update command
// on the daemon's command line (from the service's settings), as the update's own preinstall
// script, or not at all.
enum class Integration { PreUpdateCommand, CommandLine, PreinstallScript, None };

// The signing certificate, the image and the updates, made once per test binary, and the
// configurations with and without the pre-update command.
class Updates {
public:
    Updates() : scratch("pre-update-swupdate") {
        const testkit::CommandResult made = testkit::runCommand(
            "bash " + shellQuoted(frameworksDirectory() + "/swupdate/make-updates.sh") + " " +
            shellQuoted(scratch.path().string()) + " " + Slot + " " +
            shellQuoted((examplesDirectory() / "pre-update-preinstall.sh").string()));
        if (made.status != 0) {
            throw std::runtime_error("make-updates.sh failed: " + made.output);
        }
        std::istringstream shipped(readText(examplesDirectory() / "swupdate.cfg"));
        std::ofstream plain(withoutCommand());
        for (std::string line; std::getline(shipped, line);) {
            if (line.find("preupdatecmd") == std::string::npos) {
                plain << line << '\n';
            }
        }
    }

    fs::path file(const std::string& name) const { return scratch.path() / name; }
    fs::path withoutCommand() const { return file("without-command.cfg"); }

    // A setup command that gives the sandbox the device's SWUpdate files and the update to send.
    std::string stage(Integration integration) const {
        const fs::path config = integration == Integration::PreUpdateCommand
                                    ? examplesDirectory() / "swupdate.cfg"
                                    : withoutCommand();
        const fs::path update = file(
            integration == Integration::PreinstallScript ? "update-preinstall.swu" : "update.swu");
        std::string command =
            "bash " + shellQuoted(frameworksDirectory() + "/swupdate/stage-device.sh") + " " +
            shellQuoted(config.string()) + " " + shellQuoted(file("signer.pem").string()) + " " +
            shellQuoted(update.string());
        if (integration == Integration::CommandLine) {
            command += " " + shellQuoted((examplesDirectory() / "conf.d" / "pre-update").string());
        }
        return command;
    }

private:
    testkit::ScratchDirectory scratch;
};

// What the driver left of one update.
struct UpdateOutcome {
    explicit UpdateOutcome(const fs::path& directory)
        : log(readText(directory / "swupdate.log")), verdict(readWord(directory / "verdict")),
          slot(readText(directory / "slot.bin")),
          clientStatus(readWord(directory / "client.status")),
          updateMicros(readWord(directory / "update-us")) {}

    // The hook's lines, in order, as SWUpdate logged them.
    std::vector<std::string> hookLines() const {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto tag = line.find(HookTag);
            if (tag != std::string::npos) {
                lines.push_back(line.substr(tag));
            }
        }
        return lines;
    }

    std::string log;
    std::string verdict;
    std::string slot;
    std::string clientStatus;
    std::string updateMicros;
};

class SwupdateE2e : public e2e::E2eFixture {
public:
    static void TearDownTestSuite() { updates.reset(); }

protected:
    void SetUp() override {
        E2eFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* program : {"swupdate", "swupdate-client", "openssl", "cpio"}) {
            const std::string why = whyFrameworksCannotRun(program);
            if (!why.empty()) {
                GTEST_SKIP() << why;
            }
        }
        if (!updates) {
            updates = std::make_unique<Updates>();
        }
    }

    SandboxRun update(Integration integration, SandboxOptions options,
                      const HookSettings& settings = {}, const std::string& plant = "") {
        std::string setup = updates->stage(integration);
        if (integration != Integration::None) {
            setup += " && " + deployHook(settings);
        }
        if (!plant.empty()) {
            setup += " && " + plant;
        }
        options.withSetup(setup).withTool(frameworksDirectory() + "/swupdate/install-update.sh");
        SandboxRun run = launch(options);
        const UpdateOutcome outcome(run.outputDirectory());
        std::cout << "[ swupdate ] verdict " << outcome.verdict << ", swupdate-client status "
                  << outcome.clientStatus << ", update took " << outcome.updateMicros << " us\n";
        RecordProperty("update_us", outcome.updateMicros);
        return run;
    }

    static std::string image() { return readText(updates->file("image.bin")); }

    static void expectSaved(const SandboxRun& run) {
        ASSERT_TRUE(fs::exists(run.database())) << run.diagnostics();
        const e2e::EnergyDbFile db(run.database());
        EXPECT_EQ(db.counterRows(), expectedRows(DumpedCounter::readAll(run.simulatorDump())));
    }

    static inline std::unique_ptr<Updates> updates;
};

struct UpdateCase {
    std::string name;
    Integration integration;
    bool simulator;
    std::vector<std::string> faults;
    HookSettings settings;
    // What the slot and /var/meas hold afterwards.
    bool installed;
    bool saved;
    // Why each attempt saved nothing, in the hook's words, and how many attempts it made; no
    // reason when the first attempt saved the counters.
    std::string reason;
    unsigned attempts;
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* SavedLine =
    "pre-update-hook: energy counters saved to /var/meas/energy.db on attempt 1 of ";

// The hook's lines SWUpdate must have logged for the case, in order.
std::vector<testing::Matcher<std::string>> hookLinesOf(const UpdateCase& c) {
    if (c.integration == Integration::None) {
        return {};
    }
    if (c.reason.empty()) {
        return {testing::StartsWith(SavedLine)};
    }
    std::vector<testing::Matcher<std::string>> lines;
    for (unsigned attempt = 1; attempt <= c.attempts; ++attempt) {
        lines.push_back(testing::StartsWith("pre-update-hook: attempt " + std::to_string(attempt) +
                                            " of " + std::to_string(c.attempts) +
                                            " saved nothing: " + c.reason));
    }
    lines.push_back(
        testing::AllOf(testing::StartsWith("pre-update-hook: no snapshot of the energy counters"),
                       HasSubstr(c.reason),
                       testing::EndsWith(c.installed ? "; update goes on" : "; update stopped")));
    return lines;
}

class SwupdateUpdateE2e : public SwupdateE2e, public testing::WithParamInterface<UpdateCase> {};

TEST_P(SwupdateUpdateE2e, InstallsOnlyWhatTheHookLetsThrough) {
    const UpdateCase& c = GetParam();
    SandboxOptions options = SandboxOptions().withFaults(c.faults);
    if (!c.simulator) {
        options.withoutSimulator();
    }
    const SandboxRun run = update(c.integration, options, c.settings);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const UpdateOutcome outcome(run.outputDirectory());

    EXPECT_EQ(outcome.verdict, c.installed ? "successful" : "failed") << outcome.log;
    EXPECT_EQ(outcome.slot, c.installed ? image() : std::string(image().size(), '\0'))
        << "the slot after the update";
    if (c.saved) {
        expectSaved(run);
    } else {
        EXPECT_THAT(testkit::entriesOf(run.var() / "meas"), testing::IsEmpty());
    }
    const std::vector<std::string> hookLines = outcome.hookLines();
    EXPECT_THAT(hookLines, testing::ElementsAreArray(hookLinesOf(c))) << outcome.log;
    if (c.installed && !hookLines.empty()) {
        EXPECT_LT(outcome.log.find(hookLines.back()), outcome.log.find(InstallationLine))
            << "the hook ends before an image is written\n"
            << outcome.log;
    }
    EXPECT_EQ(run.exitStatus(), c.installed ? 0 : 1) << run.diagnostics();
}

const HookSettings QuickRetry{{"PRE_UPDATE_ATTEMPTS", "2"}, {"PRE_UPDATE_PAUSE", "0"}};
constexpr const char* NoAnswer =
    "the measurement service did not answer (pre-update exit status 1)";
constexpr const char* NothingWritten = "pre-update wrote no database (exit status 0;";

INSTANTIATE_TEST_SUITE_P(
    Devices, SwupdateUpdateE2e,
    testing::Values(
        UpdateCase{"DeviceAnswers", Integration::PreUpdateCommand, true, {}, {}, true, true, "", 0},
        UpdateCase{"NoService",
                   Integration::PreUpdateCommand,
                   false,
                   {},
                   QuickRetry,
                   false,
                   false,
                   NoAnswer,
                   2},
        UpdateCase{"LookupFails",
                   Integration::PreUpdateCommand,
                   true,
                   {"lookup-bad-status"},
                   QuickRetry,
                   false,
                   false,
                   NothingWritten,
                   2},
        UpdateCase{"LookupEmpty",
                   Integration::PreUpdateCommand,
                   true,
                   {"lookup-empty"},
                   QuickRetry,
                   false,
                   false,
                   NothingWritten,
                   2},
        UpdateCase{"DeviceHangs",
                   Integration::PreUpdateCommand,
                   true,
                   {"hang"},
                   {{"PRE_UPDATE_ATTEMPTS", "2"},
                    {"PRE_UPDATE_PAUSE", "1"},
                    {"PRE_UPDATE_TIME_LIMIT", "3"}},
                   false,
                   false,
                   "pre-update did not finish within 3 s and was stopped",
                   2},
        UpdateCase{"WarnWithoutService",
                   Integration::PreUpdateCommand,
                   false,
                   {},
                   {{"PRE_UPDATE_ON_FAILURE", "warn"}, {"PRE_UPDATE_ATTEMPTS", "1"}},
                   true,
                   false,
                   NoAnswer,
                   1},
        UpdateCase{
            "CommandLineDeviceAnswers", Integration::CommandLine, true, {}, {}, true, true, "", 0},
        UpdateCase{"CommandLineNoService",
                   Integration::CommandLine,
                   false,
                   {},
                   QuickRetry,
                   false,
                   false,
                   NoAnswer,
                   2},
        UpdateCase{"PreinstallDeviceAnswers",
                   Integration::PreinstallScript,
                   true,
                   {},
                   {},
                   true,
                   true,
                   "",
                   0},
        UpdateCase{"PreinstallNoService",
                   Integration::PreinstallScript,
                   false,
                   {},
                   QuickRetry,
                   false,
                   false,
                   NoAnswer,
                   2},
        UpdateCase{"WithoutHook", Integration::None, true, {}, {}, true, false, "", 0}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(SwupdateE2e, AnEarlierDatabaseIsMovedAsideIntactAndANewOneInstalled) {
    const std::string plant =
        testkit::plantFunctions() + "plant /var/meas/energy.db && age /var/meas/energy.db";
    const SandboxRun run = update(Integration::PreUpdateCommand, SandboxOptions(), {}, plant);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const UpdateOutcome outcome(run.outputDirectory());

    EXPECT_EQ(outcome.verdict, "successful") << outcome.log;
    EXPECT_EQ(outcome.slot, image());
    const std::string movedName = "energy-20010909T014640Z.db";
    EXPECT_THAT(testkit::entriesOf(run.var() / "meas"),
                testing::ElementsAre(movedName, "energy.db"));
    testkit::expectPlanted(run.var() / "meas" / movedName);
    expectSaved(run);
    EXPECT_THAT(outcome.hookLines(),
                testing::ElementsAre(testing::AllOf(
                    testing::StartsWith(SavedLine),
                    testing::EndsWith("; the earlier one moved to /var/meas/" + movedName))))
        << outcome.log;
}

} // namespace
} // namespace frameworks

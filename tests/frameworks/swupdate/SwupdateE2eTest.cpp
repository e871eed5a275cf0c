// SWUpdate as Debian ships it, installing a signed update on a sandboxed device whose
// swupdate.cfg is the shipped example (the hook as its pre-update command), or whose update
// carries the shipped preinstall script: the update is installed only when the counters were
// saved first, unless the hook is told to warn.

#include "Device.h"
#include "DriverRun.h"
#include "FrameworkE2e.h"
#include "testkit/PlantedPaths.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace frameworks {
namespace {

namespace fs = std::filesystem;
using e2e::DumpedCounter;
using e2e::SandboxRun;
using testing::HasSubstr;
using testkit::contentOf;

// The fixtures pass this path to the base together with the location of the preinstall script. It
// lies in /dev/shm, which on Linux is memory-backed.
constexpr const char* Slot = "/dev/shm/swupdate/slot";
// UpdateOutcome::hookLines cuts each log line at this text, so every expected hook line has to
// begin with it. SavedLine and hookLinesOf spell it out again, and a change here has to be made
// there too.
constexpr const char* HookTag = "pre-update-hook: ";
// SWUpdate logs this before it writes an image (after the preinstall scripts).
constexpr const char* InstallationLine = "[install_single_image]";

// A one-line file's line.
std::string readWord(const fs::path& file) {
    // Strips at most one newline, so "successful\n" becomes "successful" while a second newline
    // would stay and fail a comparison. For an empty file ends_with is false, which keeps pop_back
    // away from an empty string.
    std::string word = contentOf(file);
    if (word.ends_with('\n')) {
        word.pop_back();
    }
    return word;
}

// How the device runs the hook: as swupdate.cfg's pre-update command, as the pre-update command
// on the daemon's command line (from the service's settings), as the update's own preinstall
// script, or not at all.
enum class Integration { PreUpdateCommand, CommandLine, PreinstallScript, None };

// What the driver left of one update.
struct UpdateOutcome {
    // Reads all four files at once, so the object is a copy of what the run left. The slot goes
    // through contentOf, not readWord, because it is binary: a last byte that happens to be a
    // newline belongs to the image.
    explicit UpdateOutcome(const fs::path& directory)
        : log(contentOf(directory / "swupdate.log")), verdict(readWord(directory / "verdict")),
          slot(contentOf(directory / "slot.bin")),
          clientStatus(readWord(directory / "client.status")) {}

    // The hook's lines, in order, as SWUpdate logged them.
    std::vector<std::string> hookLines() const {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            // Whatever SWUpdate puts before the tag is dropped, so "<prefix> pre-update-hook: x"
            // yields "pre-update-hook: x" and the matchers can use StartsWith. Lines without the
            // tag are skipped.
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
};

// The signing certificate, the image and the updates are made once per suite; the configuration
// without the pre-update command is the shipped one less that line.
class SwupdateE2e : public FrameworkE2e {
protected:
    SwupdateE2e()
        : FrameworkE2e({"swupdate",
                        {"swupdate", "swupdate-client", "openssl", "cpio"},
                        "make-updates.sh",
                        {Slot, (examplesOf("swupdate") / "pre-update-preinstall.sh").string()},
                        "install-update.sh",
                        "update-us",
                        "update"}) {}

    void SetUp() override {
        FrameworkE2e::SetUp();
        // A skip or a fatal failure in the base's SetUp only returns from that function, so it has
        // to be asked for here before the made files are used. An existing configuration is kept,
        // which lets later tests reuse the one written by the first.
        if (IsSkipped() || HasFatalFailure() || fs::exists(withoutCommand())) {
            return;
        }
        std::istringstream shipped(contentOf(examplesDirectory() / "swupdate.cfg"));
        std::ofstream plain(withoutCommand());
        for (std::string line; std::getline(shipped, line);) {
            // Drops the whole line wherever the word occurs in it, comments included. The result
            // has no pre-update command only as long as the shipped file keeps that setting on a
            // single line.
            if (line.find("preupdatecmd") == std::string::npos) {
                plain << line << '\n';
            }
        }
    }

    SandboxRun update(Integration integration, const Device& device) {
        // Without an integration the hook is not deployed at all, and the empty string keeps its
        // place among the setup commands.
        const std::string hook = integration != Integration::None ? device.hookDeployment() : "";
        SandboxRun run =
            runUpdate(device.sandboxOptions(), {stage(integration), hook, device.planting()});
        const UpdateOutcome outcome(run.outputDirectory());
        // The client's status is only printed, never asserted; it is there to help explain a
        // verdict. The tests build their own UpdateOutcome from the returned run.
        std::cout << "[ swupdate ] verdict " << outcome.verdict << ", swupdate-client status "
                  << outcome.clientStatus << '\n';
        return run;
    }

    static std::string image() { return contentOf(madeFiles() / "image.bin"); }

    // The expected rows come from the simulator's own dump of the same run, so no counter values
    // are fixed here. The fatal assertion ends only this function: without a database the
    // comparison is skipped, but the calling test goes on with its remaining checks.
    static void expectSaved(const SandboxRun& run) {
        ASSERT_TRUE(fs::exists(run.database())) << run.diagnostics();
        const e2e::EnergyDbFile db(run.database());
        EXPECT_EQ(db.counterRows(), expectedRows(DumpedCounter::readAll(run.simulatorDump())));
    }

private:
    static fs::path withoutCommand() { return madeFiles() / "without-command.cfg"; }

    // A setup command that gives the sandbox the device's SWUpdate files and the update to send.
    std::string stage(Integration integration) const {
        // Only PreUpdateCommand gets the shipped configuration. The other integrations get the one
        // without the command, so that the hook has a single way to run and its lines are not
        // logged twice. PreinstallScript, for example, pairs without-command.cfg with
        // update-preinstall.swu.
        const fs::path config = integration == Integration::PreUpdateCommand
                                    ? examplesDirectory() / "swupdate.cfg"
                                    : withoutCommand();
        const fs::path update =
            madeFiles() /
            (integration == Integration::PreinstallScript ? "update-preinstall.swu" : "update.swu");
        std::vector<std::string> arguments{config.string(), (madeFiles() / "signer.pem").string(),
                                           update.string()};
        // Only this integration adds a fourth argument, the service settings that put the hook on
        // the daemon's command line; the others pass three.
        if (integration == Integration::CommandLine) {
            arguments.push_back((examplesDirectory() / "conf.d" / "pre-update").string());
        }
        return scriptCommand("stage-device.sh", arguments);
    }
};

// The cases fill this aggregate by position, so a field that is added or moved changes the meaning
// of the rows in the table below. installed and saved are separate because an update may go on
// with nothing saved, as in WarnWithoutService and WithoutHook.
struct UpdateCase {
    std::string name;
    Integration integration;
    Device device;
    // What the slot and /var/meas hold afterwards.
    bool installed;
    bool saved;
    // Why each attempt saved nothing, in the hook's words, and how many attempts it made; no
    // reason when the first attempt saved the counters.
    std::string reason;
    // Read only when there is a reason; the cases that save at once, and the one without a hook,
    // leave it 0.
    unsigned attempts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UpdateCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const UpdateCase& c, std::ostream* out) {
    *out << c.name;
}

// Stops before the total number of attempts, which depends on the device's settings. Since
// "attempt 1" is part of the text, a save that succeeds only on a retry does not match.
constexpr const char* SavedLine =
    "pre-update-hook: energy counters saved to /var/meas/energy.db on attempt 1 of ";

// The hook's lines SWUpdate must have logged for the case, in order.
std::vector<testing::Matcher<std::string>> hookLinesOf(const UpdateCase& c) {
    // An empty list matches only an empty list, so a single hook line in the log fails the case
    // without a hook.
    if (c.integration == Integration::None) {
        return {};
    }
    if (c.reason.empty()) {
        return {testing::StartsWith(SavedLine)};
    }
    std::vector<testing::Matcher<std::string>> lines;
    // One line is expected per attempt, each with the total, then the closing line. NoService with
    // 2 attempts gives "attempt 1 of 2", "attempt 2 of 2" and "no snapshot", three lines in all.
    for (unsigned attempt = 1; attempt <= c.attempts; ++attempt) {
        lines.push_back(testing::StartsWith("pre-update-hook: attempt " + std::to_string(attempt) +
                                            " of " + std::to_string(c.attempts) +
                                            " saved nothing: " + c.reason));
    }
    // Reached only when nothing was saved, so installed here means that the hook was told to warn,
    // and it picks the ending of the line. The text between the opening, the reason and the ending
    // is left open.
    lines.push_back(
        testing::AllOf(testing::StartsWith("pre-update-hook: no snapshot of the energy counters"),
                       HasSubstr(c.reason),
                       testing::EndsWith(c.installed ? "; update goes on" : "; update stopped")));
    return lines;
}

// Takes the parameter in a class of its own, so that SwupdateE2e stays usable for the plain TEST_F
// further down.
class SwupdateUpdateE2e : public SwupdateE2e, public testing::WithParamInterface<UpdateCase> {};

TEST_P(SwupdateUpdateE2e, InstallsOnlyWhatTheHookLetsThrough) {
    const UpdateCase& c = GetParam();
    const SandboxRun run = update(c.integration, c.device);
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const UpdateOutcome outcome(run.outputDirectory());

    EXPECT_EQ(outcome.verdict, c.installed ? "successful" : "failed") << outcome.log;
    // For a stopped update the slot must hold exactly as many zero bytes as the image has. The
    // comparison covers length and content, so a partly written image fails too.
    EXPECT_EQ(outcome.slot, c.installed ? image() : std::string(image().size(), '\0'))
        << "the slot after the update";
    if (c.saved) {
        expectSaved(run);
    } else {
        // The directory has to be empty, not merely without energy.db, so a leftover temporary
        // file also fails the case.
        EXPECT_THAT(testkit::entriesOf(run.var() / "meas"), testing::IsEmpty());
    }
    const std::vector<std::string> hookLines = outcome.hookLines();
    EXPECT_THAT(hookLines, testing::ElementsAreArray(hookLinesOf(c))) << outcome.log;
    // Positions in the same log stand for order in time: the hook's last line has to come before
    // the first image is written. The check for emptiness is needed for WithoutHook, where back()
    // would have no element to return.
    if (c.installed && !hookLines.empty()) {
        EXPECT_LT(outcome.log.find(hookLines.back()), outcome.log.find(InstallationLine))
            << "the hook ends before an image is written\n"
            << outcome.log;
    }
    EXPECT_EQ(run.exitStatus(), c.installed ? 0 : 1) << run.diagnostics();
}

// Both reasons are compared as the start of what follows "saved nothing: " and as a part of the
// closing line, so text after them is free. That is why NothingWritten can end inside its
// parenthesis.
constexpr const char* NoAnswer =
    "pre-update got no session with the measurement service (exit status 1; its lines in the "
    "system log say why)";
constexpr const char* NothingWritten = "pre-update wrote no database (exit status 0;";

// The settings and the expected words of a row have to change together: DeviceHangs sets a time
// limit of 3 and expects "within 3 s", and WarnWithoutService sets 1 attempt and expects 1. The
// rows with QuickRetry expect 2 attempts. The names become part of the test names, so GoogleTest
// needs them to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Devices, SwupdateUpdateE2e,
    testing::Values(
        UpdateCase{"DeviceAnswers", Integration::PreUpdateCommand, Device(), true, true, "", 0},
        UpdateCase{"NoService", Integration::PreUpdateCommand,
                   Device().withoutService().withSettings(QuickRetry), false, false, NoAnswer, 2},
        UpdateCase{"LookupFails", Integration::PreUpdateCommand,
                   Device().withFaults({"lookup-bad-status"}).withSettings(QuickRetry), false,
                   false, NothingWritten, 2},
        UpdateCase{"LookupEmpty", Integration::PreUpdateCommand,
                   Device().withFaults({"lookup-empty"}).withSettings(QuickRetry), false, false,
                   NothingWritten, 2},
        UpdateCase{"DeviceHangs", Integration::PreUpdateCommand,
                   Device()
                       .withFaults({"hang"})
                       .withSettings(QuickRetry)
                       .withSetting("PRE_UPDATE_PAUSE", "1")
                       .withSetting("PRE_UPDATE_TIME_LIMIT", "3"),
                   false, false, "pre-update did not finish within 3 s and was stopped", 2},
        UpdateCase{"WarnWithoutService", Integration::PreUpdateCommand,
                   Device()
                       .withoutService()
                       .withSetting("PRE_UPDATE_ON_FAILURE", "warn")
                       .withSetting("PRE_UPDATE_ATTEMPTS", "1"),
                   true, false, NoAnswer, 1},
        UpdateCase{"CommandLineDeviceAnswers", Integration::CommandLine, Device(), true, true, "",
                   0},
        UpdateCase{"CommandLineNoService", Integration::CommandLine,
                   Device().withoutService().withSettings(QuickRetry), false, false, NoAnswer, 2},
        UpdateCase{"PreinstallDeviceAnswers", Integration::PreinstallScript, Device(), true, true,
                   "", 0},
        UpdateCase{"PreinstallNoService", Integration::PreinstallScript,
                   Device().withoutService().withSettings(QuickRetry), false, false, NoAnswer, 2},
        UpdateCase{"WithoutHook", Integration::None, Device(), true, false, "", 0}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(SwupdateE2e, AnEarlierDatabaseIsMovedAsideIntactAndANewOneInstalled) {
    // Puts a database in place before the update and sets its age, so the hook meets an earlier
    // file under the name it is about to write.
    const std::string plant =
        testkit::plantFunctions() + "plant /var/meas/energy.db && age /var/meas/energy.db";
    const SandboxRun run = update(Integration::PreUpdateCommand, Device().withPlanted(plant));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    const UpdateOutcome outcome(run.outputDirectory());

    EXPECT_EQ(outcome.verdict, "successful") << outcome.log;
    EXPECT_EQ(outcome.slot, image());
    // The time in the expected name is fixed, so it cannot come from the clock at the moment of
    // the test run.
    const std::string movedName = "energy-000001-20010909T014640Z.db";
    // ElementsAre checks the order as well, and allows no third entry. The moved file comes first
    // because '-' sorts before '.' in "energy-" and "energy.db".
    EXPECT_THAT(testkit::entriesOf(run.var() / "meas"),
                testing::ElementsAre(movedName, "energy.db"));
    // The two files are checked against different sources: the moved one against what was planted,
    // the new one against the simulator's dump.
    testkit::expectPlanted(run.var() / "meas" / movedName);
    expectSaved(run);
    EXPECT_THAT(outcome.hookLines(),
                testing::ElementsAre(testing::AllOf(
                    testing::StartsWith(SavedLine),
                    testing::EndsWith("; the earlier one moved to /var/meas/" + movedName))))
        << outcome.log;
}

// After the update: on the first boot (SWUpdate left ustate=1), the shipped confirm script
// confirms the update or rejects it and switches rootpart back, by what post-update-check says.
class SwupdateConfirmE2e : public FrameworkE2e {
protected:
    SwupdateConfirmE2e()
        : FrameworkE2e({"swupdate",
                        {"swupdate", "swupdate-client", "openssl", "cpio", "fw_setenv"},
                        "make-updates.sh",
                        {Slot, (examplesOf("swupdate") / "pre-update-preinstall.sh").string()},
                        "swupdate-after-update.sh",
                        "confirm-us",
                        "check and confirm"}) {}

    // Unlike in SwupdateE2e, both files are written anew before each test; opening them truncates
    // what an earlier test left, and the content is the same each time.
    void SetUp() override {
        FrameworkE2e::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The dollar sign reaches the file as it is, so the shell that reads the settings expands
        // it and appends to the arguments already there. The stream is a temporary, which closes
        // the file at the end of the statement.
        std::ofstream(uboot()) << "SWUPDATE_ARGS=\"$SWUPDATE_ARGS -B uboot\"\n";
        std::istringstream shipped(contentOf(examplesDirectory() / "swupdate.cfg"));
        std::ofstream plain(withoutCommand());
        for (std::string line; std::getline(shipped, line);) {
            if (line.find("preupdatecmd") == std::string::npos) {
                plain << line << '\n';
            }
        }
    }

    SandboxRun confirmAfterUpdate(const Device& device) {
        // The update is installed with the configuration that has no pre-update command, so
        // SWUpdate does not start the hook through it. The hook is still deployed below, along
        // with the check whose verdict the confirm script acts on.
        const std::string stage = scriptCommand(
            "stage-device.sh", {withoutCommand().string(), (madeFiles() / "signer.pem").string(),
                                (madeFiles() / "update-bootenv.swu").string(), uboot().string()});
        return runUpdate(device.sandboxOptions(),
                         {stage, device.hookDeployment(), device.checkDeployment()});
    }

private:
    static fs::path uboot() { return madeFiles() / "uboot-service-settings"; }
    static fs::path withoutCommand() { return madeFiles() / "without-command.cfg"; }
};

struct ConfirmCase {
    std::string name;
    Device device;
    // ustate and rootpart afterwards, and the script's line in the system log.
    std::string ustate;
    // In the cases below, 3 goes with a confirmed update and 2 with a rejected one.
    std::string rootpart;
    // Compared as a whole line, not as a part, so it has to include the tag, the priority and the
    // full wording.
    std::string logged;
    // With the real check: its summary line holds this (DriverRun::expectedCheckSummary).
    std::string checkSays = {};
};

void PrintTo(const ConfirmCase& c, std::ostream* out) {
    *out << c.name;
}

class SwupdateConfirmCaseE2e : public SwupdateConfirmE2e,
                               public testing::WithParamInterface<ConfirmCase> {};

// Ends at "daemon." so that each case adds its own priority, as in "daemon.info -- ". This string
// and Lost have to stay above confirmCases: objects in one file are initialised in order, and the
// table is built from both.
const std::string CheckTag = "-t post-update-check -p daemon.";
const std::string Lost = "an energy counter is missing or went backwards";

// The first four cases fix the exit status of the check: 0 confirms, 1 and 2 reject, and with
// "warn" status 1 confirms after all but is logged as a warning. The last two run the real check
// against the device, so they also name a part of its summary.
const std::vector<ConfirmCase> confirmCases{
    {"CheckPassesConfirms", Device().withCheckStatuses({0}), "0", "3",
     CheckTag + "info -- every energy counter kept: update confirmed"},
    {"CounterLostRejectsAndBootsTheOldRoot", Device().withCheckStatuses({1}), "3", "2",
     CheckTag + "err -- " + Lost + ": update rejected, rebooting into rootpart=2"},
    {"CounterLostWithWarnConfirms",
     Device().withCheckStatuses({1}).withSetting("PRE_UPDATE_CHECK_ON_FAILURE", "warn"), "0", "3",
     CheckTag + "warning -- " + Lost +
         ": update confirmed anyway (PRE_UPDATE_CHECK_ON_FAILURE=warn)"},
    {"NoVerdictRejects", Device().withCheckStatuses({2}), "3", "2",
     CheckTag + "err -- no verdict on the energy counters (exit status 2): update rejected, "
                "rebooting into rootpart=2"},
    {"RealCheckCountersKeptConfirms", Device().withSettings(QuickRetry).withRealCheck({}), "0", "3",
     CheckTag + "info -- every energy counter kept: update confirmed",
     ": all present, none went backwards"},
    {"RealCheckModuleGoneRejectsAndBootsTheOldRoot",
     Device().withSettings(QuickRetry).withRealCheck({"drop-module:1"}), "3", "2",
     CheckTag + "err -- " + Lost + ": update rejected, rebooting into rootpart=2",
     " missing, none went backwards"},
};

TEST_P(SwupdateConfirmCaseE2e, ConfirmsOrRejectsAsTheCheckSays) {
    const ConfirmCase& c = GetParam();
    // The run below is a reference obtained from this object, which therefore has to live until
    // the end of the test.
    const DriverRun update(confirmAfterUpdate(c.device));
    const SandboxRun& run = update.sandbox();
    const fs::path out = run.outputDirectory();
    const std::string diagnostics = run.diagnostics() + "\n--- script:\n" +
                                    contentOf(out / "confirm.log") + "\n--- swupdate:\n" +
                                    contentOf(out / "swupdate.log");
    // These two are fatal because without a finished run and an installed update there is nothing
    // to confirm or reject, and the later failures would only mislead.
    ASSERT_TRUE(run.completed()) << diagnostics;
    ASSERT_EQ(readWord(out / "verdict"), "successful") << diagnostics;

    const auto bootenv = update.bootEnvironment();
    EXPECT_EQ(bootenv.at("ustate"), c.ustate) << diagnostics;
    // The upgrade flag and the boot counter have to be back at 0 in every case, whether the update
    // was confirmed or rejected.
    EXPECT_EQ(bootenv.at("upgrade_available"), "0") << diagnostics;
    EXPECT_EQ(bootenv.at("bootcount"), "0") << diagnostics;
    EXPECT_EQ(bootenv.at("rootpart"), c.rootpart) << diagnostics;
    // Checks the root that was really booted, apart from the variable above: a rejection that sets
    // rootpart to 2 but never boots it fails here.
    EXPECT_EQ(readWord(out / "booted"), c.rootpart) << "the root booted in the end";
    EXPECT_THAT(update.logged(), testing::Contains(c.logged)) << diagnostics;
    if (!c.checkSays.empty()) {
        // The first check is on the expected summary itself, so that a run in which, say, no
        // module went missing cannot pass just because log and expectation agree. The second
        // requires the whole summary as a line of the system log.
        const std::string summary = update.expectedCheckSummary();
        EXPECT_THAT(summary, testing::HasSubstr(c.checkSays));
        EXPECT_THAT(update.logged(), testing::Contains(summary)) << diagnostics;
    }
}

INSTANTIATE_TEST_SUITE_P(Swupdate, SwupdateConfirmCaseE2e, testing::ValuesIn(confirmCases),
                         [](const testing::TestParamInfo<ConfirmCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace frameworks

// The hook run by the real Mender client in standalone mode (`mender install`): as a state script
// on the device's root file system (Download_Leave) and as one carried inside the Artifact
// (ArtifactInstall_Enter), both the shipped examples. Each update in a sandbox of its own against
// the device simulator; "installed" is judged by the file the Artifact put in its target and by the
// Artifact name the client reports afterwards.

#include "Device.h"
#include "DriverRun.h"
#include "FrameworkE2e.h"
#include "testkit/PlantedPaths.h"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

namespace frameworks {
namespace {

namespace fs = std::filesystem;
using e2e::DumpedCounter;
using e2e::EnergyDbFile;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::HasSubstr;
using testkit::contentOf;

// The Artifact names the client is expected to report: this one after a committed update, the
// other after a refusal or a rollback.
constexpr const char* NewArtifact = "release-2";
constexpr const char* FactoryArtifact = "factory";

// Strips line ends and blanks from the end only, so that a name printed by a program can be
// compared whole: "release-2\n" gives "release-2".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Where the device has the hook: nowhere (a plain update, for comparison), in /etc/mender/scripts,
// or inside the Artifact.
enum class HookPlace { None, RootfsScript, ArtifactScript };

// The word mender-device.sh gets as its last argument. The switch has no default label, so a
// compiler can warn about a place added later and not handled; None leaves it by break and takes
// the return below.
const char* placeArgument(HookPlace place) {
    switch (place) {
    case HookPlace::RootfsScript:
        return "rootfs";
    case HookPlace::ArtifactScript:
        return "artifact";
    case HookPlace::None:
        break;
    }
    return "none";
}

// What one `mender install` (and the commit after it) left in the run's directory.
class MenderUpdate : public DriverRun {
public:
    using DriverRun::DriverRun;

    int installStatus() const { return statusIn("mender-status"); }
    // Is -1 when the driver left no status file, which is how expectRefused sees that there was no
    // commit.
    int commitStatus() const { return statusIn("commit-status"); }
    std::string log() const { return output("mender.log"); }
    std::string reportedArtifact() const { return trimmed(output("artifact-name")); }
    std::string target() const {
        return contentOf(sandbox().var() / "update-slot" / "firmware.bin");
    }
    // Asks for the file itself, because target() gives empty text both for a missing file and for
    // an empty one.
    bool targetWritten() const {
        return fs::exists(sandbox().var() / "update-slot" / "firmware.bin");
    }
    // What the client collected from a state script's standard error, unescaped; empty if none.
    std::string scriptErrorOutput() const {
        // The log holds the script's output with its line ends written as a backslash and an n, so
        // the pattern looks for these two characters. The first group skips the rest of the
        // heading, the lazy capture stops at the first blank line followed by the dashes of the
        // end mark: from "...script X\nfoo\n\n--- end of script output" it takes foo. Static, so
        // the expression is compiled once.
        static const std::regex collected(
            R"re(Collected output \(stderr\) while running script [^\\"]*\\n(.*?)\\n\\n-+ end of script output)re");
        // The match keeps iterators into the searched string, so the log needs a named copy that
        // outlives it.
        const std::string text = log();
        std::smatch match;
        if (!std::regex_search(text, match, collected)) {
            return {};
        }
        // Turns the written-out line ends into real ones; the test's check that the hook says one
        // line depends on this.
        return std::regex_replace(match[1].str(), std::regex(R"(\\n)"), "\n");
    }
    // How often the deployed pre-update ran: each run starts its info logger once.
    long toolRuns() const {
        const auto invocations = sandbox().loggerInvocations();
        // Compares whole invocations, so loggers started with another tag or priority do not
        // count. A hook that tries twice gives 2.
        return std::count(invocations.begin(), invocations.end(), "-t pre-update -p daemon.info");
    }

    std::string diagnostics() const {
        return sandbox().diagnostics() + "\n--- mender install:\n" + log() +
               "\n--- mender commit:\n" + output("commit.log");
    }
};

// The signing key, the payload and the Artifacts are made once per suite.
class MenderE2e : public FrameworkE2e {
protected:
    // The braces fill FrameworkE2e::Framework by position: folder, programs, make script, its
    // arguments, driver, timing file, what was timed. examplesOf can be called here, before the
    // base class exists, because it is static; examplesDirectory() could not.
    MenderE2e()
        : FrameworkE2e({"mender",
                        {"mender", "mender-artifact"},
                        "make-artifacts.sh",
                        {examplesOf("mender").string()},
                        "mender-update.sh",
                        "mender-wall-us",
                        "mender install"}) {}

    // Runs one update in a new sandbox. With HookPlace::None the hook is still deployed, but
    // mender-device.sh is told "none", so the comparison run differs in that argument alone.
    MenderUpdate install(const Device& device, HookPlace place = HookPlace::RootfsScript) {
        const SandboxOptions options = device.sandboxOptions().withWatchdog(90);
        const std::string prepare =
            scriptCommand("mender-device.sh", {madeFiles().string(), examplesDirectory().string(),
                                               placeArgument(place)});
        // The commands run in this order, before the driver: the hook and its settings, the
        // device's Mender files, then whatever the test plants. runUpdate leaves out an empty
        // command.
        return MenderUpdate(
            runUpdate(options, {device.hookDeployment(), prepare, device.planting()}));
    }

    static std::string payload() { return contentOf(madeFiles() / "firmware.bin"); }

    void expectInstalled(const MenderUpdate& update) const {
        EXPECT_EQ(update.installStatus(), 0) << update.diagnostics();
        EXPECT_EQ(update.commitStatus(), 0) << update.diagnostics();
        // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps the firmware's bytes out of the
        // failure message.
        EXPECT_TRUE(update.target() == payload()) << "the payload should be in its target";
        EXPECT_EQ(update.reportedArtifact(), NewArtifact);
    }
    // A refusal must show in four places: the client's status, no commit status, no file in the
    // target and the old Artifact name. A client that failed after writing the payload would not
    // pass.
    void expectRefused(const MenderUpdate& update) const {
        EXPECT_EQ(update.installStatus(), 1) << update.diagnostics();
        EXPECT_EQ(update.commitStatus(), -1) << "nothing to commit";
        EXPECT_FALSE(update.targetWritten()) << update.diagnostics();
        EXPECT_EQ(update.reportedArtifact(), FactoryArtifact);
    }
};

enum class Verdict { Installed, Refused };
// Kept apart from the verdict because the two can differ: with PRE_UPDATE_ON_FAILURE=warn the
// update is Installed and the snapshot Absent.
enum class Snapshot { Stored, Absent };

// One row of the table below, filled by position, so a new field changes what the rows mean unless
// it goes at the end. The name becomes part of the test's name: it must be unique and hold no
// blanks or punctuation.
struct MenderCase {
    std::string name;
    HookPlace place;
    Device device;
    Verdict verdict;
    Snapshot snapshot;
    // The hook's attempts: 0 without the hook, 1 when the first one saves, 2 when both fail.
    long toolRuns;
    // Text the client's output must hold (the hook's lines on standard output among it), and the
    // hook's one line on standard error, matched as a regular expression; empty: none.
    std::vector<std::string> menderSays;
    std::string hookError;
};

// GoogleTest finds this by the argument's namespace and uses it to print the parameter; without it
// a failure would show the struct's raw bytes.
void PrintTo(const MenderCase& c, std::ostream* out) {
    *out << c.name;
}

class MenderUpdateE2e : public MenderE2e, public testing::WithParamInterface<MenderCase> {};

// "1 of 2" holds as long as the QuickRetry settings allow two attempts; the other texts with "2
// attempts" depend on the same number.
const char* const Saved =
    "pre-update-hook: energy counters saved to /var/meas/energy.db on attempt 1 of 2";
// The client names the script it starts, so this text and ArtifactScriptRan tell from which of the
// two places the hook ran.
const char* const RootfsScriptRan = "Executing script: Download_Leave_50_pre-update";
const char* const RootfsScriptFailed =
    "Download_Leave script failed: statescript: error executing 'Download_Leave_50_pre-update': 1";
const char* const ArtifactScriptRan = "Executing script: ArtifactInstall_Enter_50_pre-update";
const char* const RolledBack = "Rolling back Artifact...";
// A regular expression that must match the whole of the hook's standard error; ".*" stands for the
// reason, which differs from row to row.
const char* const Stopped =
    "pre-update-hook: no snapshot of the energy counters after 2 attempts: .*; update stopped";

// The first three rows have a device that answers and differ in where the hook sits; the rest take
// the service away or make it fail. In those both attempts are used up, so toolRuns is 2 even
// where the warn setting lets the update go on. The hanging device gets a limit of 3 s an attempt,
// and its row spells out the reason instead of using Stopped, to show that the limit ended the run
// and not some other failure.
const std::vector<MenderCase> menderCases{
    {"WithoutTheHookTheUpdateTakesNoSnapshot",
     HookPlace::None,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Absent,
     0,
     {},
     ""},
    {"RootfsScriptSnapshotThenInstall",
     HookPlace::RootfsScript,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Stored,
     1,
     {RootfsScriptRan, Saved},
     ""},
    {"ArtifactScriptSnapshotThenInstall",
     HookPlace::ArtifactScript,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Stored,
     1,
     {ArtifactScriptRan, Saved},
     ""},
    {"NoServiceListeningRefuses",
     HookPlace::RootfsScript,
     Device().withoutService().withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Absent,
     2,
     {"attempt 2 of 2 saved nothing: pre-update got no session with the measurement service",
      RootfsScriptFailed},
     Stopped},
    {"NoServiceListeningArtifactScriptRollsBack",
     HookPlace::ArtifactScript,
     Device().withoutService().withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Absent,
     2,
     {ArtifactScriptRan, RolledBack},
     Stopped},
    {"LookupFailsRefuses",
     HookPlace::RootfsScript,
     Device().withFaults({"lookup-bad-status"}).withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Absent,
     2,
     {"attempt 2 of 2 saved nothing: pre-update wrote no database", RootfsScriptFailed},
     Stopped},
    {"LookupEmptyRefuses",
     HookPlace::RootfsScript,
     Device().withFaults({"lookup-empty"}).withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Absent,
     2,
     {"attempt 2 of 2 saved nothing: pre-update wrote no database", RootfsScriptFailed},
     Stopped},
    {"HangingDeviceIsBoundedByTheTimeLimitAndRefuses",
     HookPlace::RootfsScript,
     Device()
         .withFaults({"hang"})
         .withSettings(QuickRetry)
         .withSetting("PRE_UPDATE_PAUSE", "1")
         .withSetting("PRE_UPDATE_TIME_LIMIT", "3"),
     Verdict::Refused,
     Snapshot::Absent,
     2,
     {"attempt 1 of 2 saved nothing: pre-update did not finish within 3 s and was stopped",
      "attempt 2 of 2 saved nothing: pre-update did not finish within 3 s and was stopped",
      RootfsScriptFailed},
     "pre-update-hook: no snapshot of the energy counters after 2 attempts: pre-update did not "
     "finish within 3 s and was stopped; update stopped"},
    {"WarnSettingInstallsWithoutSnapshot",
     HookPlace::RootfsScript,
     Device()
         .withoutService()
         .withSettings(QuickRetry)
         .withSetting("PRE_UPDATE_ON_FAILURE", "warn"),
     Verdict::Installed,
     Snapshot::Absent,
     2,
     {RootfsScriptRan},
     "pre-update-hook: no snapshot of the energy counters after 2 attempts: .*; update goes on"},
};

TEST_P(MenderUpdateE2e, InstallsOnlyWithTheSnapshotTheSettingsAskFor) {
    const MenderCase& c = GetParam();
    const MenderUpdate update = install(c.device, c.place);
    const SandboxRun& run = update.sandbox();
    // Stops here if the sandbox did not complete, since the files read below may then be missing
    // or half written.
    ASSERT_TRUE(run.completed()) << update.diagnostics();

    if (c.verdict == Verdict::Installed) {
        expectInstalled(update);
    } else {
        expectRefused(update);
    }
    // The driver must hand the client's status on as its own.
    EXPECT_EQ(run.exitStatus(), update.installStatus());
    EXPECT_EQ(update.toolRuns(), c.toolRuns) << update.diagnostics();
    if (c.snapshot == Snapshot::Stored) {
        // The rows saved must equal what the simulator dumped as its counters, so a database that
        // merely exists is not enough.
        EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
                  expectedRows(DumpedCounter::readAll(run.simulatorDump())));
    } else {
        // The whole folder must be empty, not just free of energy.db, so a leftover partial or
        // temporary file fails the test too.
        EXPECT_THAT(testkit::entriesOf(run.var() / "meas"), testing::IsEmpty())
            << update.diagnostics();
    }
    for (const std::string& text : c.menderSays) {
        EXPECT_THAT(update.log(), HasSubstr(text)) << update.diagnostics();
    }
    if (c.hookError.empty()) {
        // With no hookError the script must have been silent on standard error;
        // scriptErrorOutput() is also empty when the client collected nothing.
        EXPECT_EQ(update.scriptErrorOutput(), "") << update.diagnostics();
    } else {
        const std::string said = update.scriptErrorOutput();
        EXPECT_THAT(said, testing::MatchesRegex(c.hookError)) << update.diagnostics();
        // Needed beside the match above, because ".*" in the pattern can run across a line break.
        EXPECT_THAT(said, testing::Not(HasSubstr("\n"))) << "the hook says why in one line";
    }
}

// Names each test after its row, not its index, so one case can be picked with a filter on its
// name.
INSTANTIATE_TEST_SUITE_P(Mender, MenderUpdateE2e, testing::ValuesIn(menderCases),
                         [](const testing::TestParamInfo<MenderCase>& info) {
                             return info.param.name;
                         });

TEST_F(MenderE2e, AnEarlierSnapshotIsMovedAsideIntactAndANewOneInstalled) {
    // plantFunctions() supplies the shell text that defines plant and age, so it has to come first
    // in the command.
    const std::string plant =
        testkit::plantFunctions() + "plant /var/meas/energy.db && age /var/meas/energy.db";
    const MenderUpdate update = install(Device().withSettings(QuickRetry).withPlanted(plant));
    const SandboxRun& run = update.sandbox();
    ASSERT_TRUE(run.completed()) << update.diagnostics();

    expectInstalled(update);
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
              expectedRows(DumpedCounter::readAll(run.simulatorDump())));
    const std::set<std::string> entries = testkit::entriesOf(run.var() / "meas");
    // Must be an ASSERT: the search below is dereferenced unchecked. Two different names in a set
    // mean that at least one is not energy.db, so the search finds something.
    ASSERT_EQ(entries.size(), 2u) << update.diagnostics();
    const std::string earlier =
        *std::find_if(entries.begin(), entries.end(),
                      [](const std::string& name) { return name != "energy.db"; });
    // The time in the name is left open, but its form is fixed: energy-000001-20240102T030405Z.db
    // would match.
    EXPECT_THAT(earlier, testing::MatchesRegex("energy-000001-[0-9]{8}T[0-9]{6}Z\\.db"));
    testkit::expectPlanted(run.var() / "meas" / earlier);
    // Uses the name found on disk, so the log has to point to the very file the old snapshot is
    // in.
    EXPECT_THAT(update.log(), HasSubstr("the earlier one moved to /var/meas/" + earlier));
}

// After the update: the Artifact's ArtifactCommit_Enter script (the shipped example) decides at
// `mender commit`, in the new firmware, by what post-update-check says.
class MenderCommitE2e : public FrameworkE2e {
protected:
    // Uses the same make script as MenderE2e but another driver, and times the commit instead of
    // the install. It also needs fw_setenv and losetup, so these tests can be skipped on a machine
    // where the install tests run.
    MenderCommitE2e()
        : FrameworkE2e({"mender",
                        {"mender", "mender-artifact", "fw_setenv", "losetup"},
                        "make-artifacts.sh",
                        {examplesOf("mender").string()},
                        "mender-after-update.sh",
                        "commit-us",
                        "mender commit"}) {}

    // Returns a plain DriverRun, not a MenderUpdate: the test reads this driver's files under
    // other names, such as install-status for mender-status.
    DriverRun commitAfterUpdate(const Device& device) {
        const std::string prepare = scriptCommand("mender-boot-device.sh", {madeFiles().string()});
        return DriverRun(runUpdate(device.sandboxOptions().withWatchdog(90),
                                   {prepare, device.hookDeployment(), device.checkDeployment()}));
    }
};

// A row filled by position. checkSays has a default and stands last, so the rows with preset check
// statuses can leave it out; an empty one also tells the test which kind of check ran.
struct CommitCase {
    std::string name;
    Device device;
    // The partition booted in the end, the Artifact the client reports, and the script's line in
    // the system log ("PRIORITY -- TEXT").
    std::string booted;
    std::string artifact;
    // These must be among the logged lines, whole and in any order; further lines may be there
    // too.
    std::vector<std::string> logged;
    // With the real check: its summary line holds this (DriverRun::expectedCheckSummary).
    std::string checkSays = {};
};

void PrintTo(const CommitCase& c, std::ostream* out) {
    *out << c.name;
}

class MenderCommitCaseE2e : public MenderCommitE2e,
                            public testing::WithParamInterface<CommitCase> {};

// These strings are built at start-up in the order they are written here, so they must stay above
// commitCases, and CheckTag above Kept, which is made from it.
const std::string CheckTag = "-t post-update-check -p daemon.";
const std::string Kept = CheckTag + "info -- every energy counter kept: committing the update";
// Has no priority in it, because the same finding is logged as err when the update is rolled back
// and as warning when it is committed anyway.
const std::string Lost = "an energy counter is missing or went backwards";

// withCheckStatuses lists what successive check runs exit with: 0 is kept, 1 is lost, 2 is no
// verdict. So {2, 0} gives one notice, a second run and then the commit, while {2} with a wait of
// 0 leaves no time for another run and rolls back. A committed update ends on partition 3, a
// rollback on 2 with the factory Artifact. The last two rows use the real check and change the
// device's counters instead; the number of missing ones is left out of the expected text.
const std::vector<CommitCase> commitCases{
    {"CheckPassesCommits", Device().withCheckStatuses({0}), "3", NewArtifact, {Kept}},
    {"CounterLostRollsBack",
     Device().withCheckStatuses({1}),
     "2",
     FactoryArtifact,
     {CheckTag + "err -- " + Lost + ": rolling the update back"}},
    {"CounterLostWithWarnCommits",
     Device().withCheckStatuses({1}).withSetting("PRE_UPDATE_CHECK_ON_FAILURE", "warn"),
     "3",
     NewArtifact,
     {CheckTag + "warning -- " + Lost +
      ": committing the update anyway (PRE_UPDATE_CHECK_ON_FAILURE=warn)"}},
    {"NoVerdictThenPassCommitsAfterARetry",
     Device().withCheckStatuses({2, 0}),
     "3",
     NewArtifact,
     {CheckTag + "notice -- no verdict on the energy counters yet (exit status 2): Mender runs "
                 "the check again",
      Kept}},
    {"NoVerdictWithNoWaitLeftRollsBack",
     Device().withCheckStatuses({2}).withSetting("PRE_UPDATE_CHECK_WAIT", "0"),
     "2",
     FactoryArtifact,
     {CheckTag + "err -- no verdict on the energy counters within 0 s (exit status 2): rolling "
                 "the update back"}},
    {"RealCheckCountersAdvancedCommits",
     Device().withSettings(QuickRetry).withRealCheck({"advance:1.5"}),
     "3",
     NewArtifact,
     {Kept},
     ": all present, none went backwards"},
    {"RealCheckModuleGoneRollsBack",
     Device().withSettings(QuickRetry).withRealCheck({"drop-module:1"}),
     "2",
     FactoryArtifact,
     {CheckTag + "err -- " + Lost + ": rolling the update back"},
     " missing, none went backwards"},
};

TEST_P(MenderCommitCaseE2e, CommitsOrRollsBackAsTheCheckSays) {
    const CommitCase& c = GetParam();
    const DriverRun update = commitAfterUpdate(c.device);
    const std::string diagnostics =
        update.sandbox().diagnostics() + "\n--- mender commit:\n" + update.output("commit.log");
    ASSERT_TRUE(update.sandbox().completed()) << diagnostics;
    // Without an installed update there is nothing to commit, so the checks below would say
    // nothing about the script.
    ASSERT_EQ(update.statusIn("install-status"), 0) << update.output("install.log");

    const auto bootenv = update.bootEnvironment();
    // at() throws for a variable the driver did not save, which fails the test instead of
    // comparing with an empty value.
    EXPECT_EQ(bootenv.at("mender_boot_part"), c.booted) << diagnostics;
    // Must be 0 after a commit and after a rollback alike: in neither case may an update still be
    // pending.
    EXPECT_EQ(bootenv.at("upgrade_available"), "0") << diagnostics;
    EXPECT_EQ(trimmed(update.output("booted")), c.booted);
    EXPECT_EQ(trimmed(update.output("artifact-name")), c.artifact);
    // A rollback makes `mender commit` itself fail, so the expected status follows from the
    // Artifact the row names.
    EXPECT_EQ(update.statusIn("commit-status"), c.artifact == NewArtifact ? 0 : 1) << diagnostics;
    EXPECT_THAT(update.logged(), testing::IsSupersetOf(c.logged)) << diagnostics;
    if (c.checkSays.empty()) {
        // Each run waits only for what is left of the wait, counted from the first.
        std::istringstream runs(update.output("check-runs"));
        for (std::string run; std::getline(runs, run);) {
            EXPECT_THAT(run, testing::MatchesRegex("--wait [0-9]+")) << diagnostics;
        }
    } else {
        const std::string summary = update.expectedCheckSummary();
        // Ties the computed summary to the row. Without this line the next one would accept
        // whatever outcome the two dumps happen to give, as long as the check reported the same.
        EXPECT_THAT(summary, HasSubstr(c.checkSays));
        EXPECT_THAT(update.logged(), testing::Contains(summary)) << diagnostics;
    }
}

// The prefix is the same as for the install cases; the suite's name keeps the two sets of tests
// apart.
INSTANTIATE_TEST_SUITE_P(Mender, MenderCommitCaseE2e, testing::ValuesIn(commitCases),
                         [](const testing::TestParamInfo<CommitCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace frameworks

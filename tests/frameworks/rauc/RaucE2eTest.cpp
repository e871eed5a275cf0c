// The hook run by the real RAUC (its D-Bus service and `rauc install` on a private system bus):
// as the pre-install handler in system.conf, chained in front of an earlier handler, and from a
// bundle's install-check hook. Each update in a sandbox of its own against the device simulator.

#include "Device.h"
#include "DriverRun.h"
#include "FrameworkE2e.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include <filesystem>
#include <string>
#include <vector>

namespace frameworks {
namespace {

using e2e::DumpedCounter;
using e2e::EnergyDbFile;
using e2e::SandboxOptions;
using e2e::SandboxRun;
using testing::HasSubstr;
using testkit::contentOf;
using testkit::shellQuoted;

// Who runs the hook: none (a plain update, for comparison), system.conf's pre-install handler,
// the example chain in front of an earlier handler, or the bundle's install-check hook.
enum class Handler { None, Hook, Chain, InstallCheck };

// The bundle that comes: one for this device, or one for another device.
enum class Bundle { ThisDevice, OtherDevice };

// What one `rauc install` left: its status, the logs and the slots.
class RaucUpdate : public DriverRun {
public:
    using DriverRun::DriverRun;

    // Read from a file the driver left rather than taken from the sandbox's own exit status, so
    // expectVerdict can require the two to agree.
    int installStatus() const { return statusIn("install-status"); }
    std::string serviceLog() const { return output("rauc-service.log"); }
    std::string clientLog() const { return output("rauc-install.log"); }
    // The name is the slot's letter: slot("b") reads slot-b.img, the file name the chained handler
    // also reports as its target. The whole image comes back as one string, zero bytes included,
    // so slots can be compared byte for byte.
    std::string slot(const char* name) const {
        return output(std::string("slot-") + name + ".img");
    }
    // The file's presence alone says the earlier handler was called; what it wrote there is read
    // by previousHandlerRecord().
    bool previousHandlerRan() const { return left("previous-handler.ran"); }
    std::string previousHandlerRecord() const { return output("previous-handler.ran"); }

    // Meant to be streamed into an assertion: googletest evaluates the streamed text only when the
    // check fails, so passing checks do not read the logs for it.
    std::string diagnostics() const {
        return sandbox().diagnostics() + "\n--- rauc install:\n" + clientLog() +
               "\n--- rauc service:\n" + serviceLog();
    }
};

// Installed: `rauc install` exits with 0 and the image is in slot B. Refused: it exits with 1
// and slot B is untouched.
enum class Verdict { Installed, Refused };
// Stored: the database's rows equal those the simulator dumped. Absent: nothing exists at the
// database path, so even an empty file there fails the check.
enum class Snapshot { Stored, Absent };

// The keyring, the slot image and the bundles are made once per suite.
class RaucE2e : public FrameworkE2e {
protected:
    // Size in bytes (128 KiB) of each slot file. The expected slots are built to this length and
    // compared whole, so slots made with another size would fail every verdict, even with the
    // right image in them.
    static constexpr std::size_t SlotSize = 131072;

    RaucE2e()
        : FrameworkE2e({"rauc",
                        {"rauc"},
                        "make-bundles.sh",
                        {(examplesOf("rauc") / "install-check-hook.sh").string()},
                        "rauc-update.sh",
                        "install-us",
                        "rauc install"}) {}

    // One install with no retry. The defaults are the hook as pre-install handler and a bundle for
    // this device, so a test names only what it changes.
    RaucUpdate install(const Device& device, Handler handler = Handler::Hook,
                       Bundle bundle = Bundle::ThisDevice) {
        return launchInstall(device, handler, bundle, device.sandboxOptions());
    }

    // A second install follows the first, before any reboot, with the service stopped.
    RaucUpdate installTwiceStoppingTheService(const Device& device) {
        // Stopped once its port is closed: the sandbox reaps it only at the end.
        return launchInstall(
            device, Handler::Hook, Bundle::ThisDevice,
            device.sandboxOptions().withRetryAfter(
                "pkill -TERM -x device-sim && "
                "while ss -Htln 'sport = :4840' | grep -q .; do sleep 0.05; done"));
    }

    // Judges the update by three things that must agree: the client's status, the sandbox's exit
    // status and the bytes of both slots. A status of 0 with slot B unwritten fails, and so does a
    // refusal that wrote to it.
    static void expectVerdict(const RaucUpdate& update, Verdict verdict) {
        const bool installed = verdict == Verdict::Installed;
        EXPECT_EQ(update.installStatus(), installed ? 0 : 1) << update.diagnostics();
        EXPECT_EQ(update.sandbox().exitStatus(), update.installStatus());
        // The comparison sits inside EXPECT_TRUE, so a mismatch prints the short message and not
        // two strings of 131072 bytes.
        EXPECT_TRUE(update.slot("b") == (installed ? installedSlot() : untouchedSlot()))
            << (installed ? "the image should be in slot B" : "slot B should be untouched");
        EXPECT_TRUE(update.slot("a") == untouchedSlot()) << "the booted slot is never written";
    }

    // The expected rows are computed from the simulator's dump of the same run, not from fixed
    // values, so the check holds for whatever counters the device served.
    static void expectSnapshot(const RaucUpdate& update, Snapshot snapshot) {
        const SandboxRun& run = update.sandbox();
        if (snapshot == Snapshot::Stored) {
            EXPECT_EQ(EnergyDbFile(run.database()).counterRows(),
                      expectedRows(DumpedCounter::readAll(run.simulatorDump())));
        } else {
            EXPECT_FALSE(std::filesystem::exists(run.database())) << update.diagnostics();
        }
    }

private:
    // The slot as `rauc install` leaves it when it wrote the image into it.
    static std::string installedSlot() {
        std::string slot = contentOf(madeFiles() / "rootfs.img");
        // The image is shorter than the slot and the rest of the slot stays zero: an image of
        // 100000 bytes would be followed by 31072 zero bytes. An image longer than SlotSize would
        // be cut here and could not match a full write.
        slot.resize(SlotSize, '\0');
        return slot;
    }
    static std::string untouchedSlot() { return std::string(SlotSize, '\0'); }

    // Joins the two choices into a file name: OtherDevice with InstallCheck gives
    // other-device-install-check.raucb, ThisDevice with any other handler gives update.raucb. The
    // bundles made for the suite must carry these names.
    static std::string bundleOf(Bundle bundle, Handler handler) {
        const std::string base = bundle == Bundle::OtherDevice ? "other-device" : "update";
        return base + (handler == Handler::InstallCheck ? "-install-check" : "") + ".raucb";
    }
    // Every install in this suite passes through here, single or repeated, so all share the same
    // watchdog. The options come by value, already holding the retry when there is one.
    RaucUpdate launchInstall(const Device& device, Handler handler, Bundle bundle,
                             SandboxOptions options) {
        const std::string prepare =
            scriptCommand("prepare-device.sh",
                          {madeFiles().string(), bundleOf(bundle, handler), handlerOf(handler)});
        return RaucUpdate(runUpdate(options.withWatchdog(90),
                                    {device.hookDeployment(), prepare, device.planting()}));
    }
    // The word tells prepare-device.sh which handler to set up. InstallCheck gives "none" like
    // None does, because there the hook comes inside the bundle and bundleOf has already chosen
    // it.
    static std::string handlerOf(Handler handler) {
        // The switch has no default, so a compiler that warns about unhandled enumerators will
        // point here when a Handler is added.
        switch (handler) {
        case Handler::Hook:
            return "hook";
        case Handler::Chain:
            return "chain";
        case Handler::None:
        case Handler::InstallCheck:
            break;
        }
        return "none";
    }
};

// The cases fill these fields by position, so a new field or a changed order must be carried
// through every entry of raucCases.
struct RaucCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // characters googletest accepts there, with no spaces or dashes.
    std::string name;
    Handler handler;
    Bundle bundle;
    Device device;
    Verdict verdict;
    Snapshot snapshot;
    // Text the service's log (handler output) and the client's output must hold.
    std::vector<std::string> serviceSays;
    // An empty list checks nothing, as in the case without a handler.
    std::vector<std::string> clientSays;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const RaucCase& c, std::ostream* out) {
    *out << c.name;
}

// The parameter is added in a class of its own, so RaucE2e stays usable for the plain TEST_F tests
// below.
class RaucUpdateE2e : public RaucE2e, public testing::WithParamInterface<RaucCase> {};

// The leading "# " belongs to the expected handler output; the install-check cases expect the same
// sentence without it. "1 of 2" holds only while QuickRetry allows two attempts.
const char* const HandlerSaved =
    "# pre-update-hook: energy counters saved to /var/meas/energy.db on attempt 1 of 2";
const char* const HandlerFailed = "Pre-install handler error: Child process exited with code 1";

const std::vector<RaucCase> raucCases{
    {"WithoutAHandlerTheUpdateTakesNoSnapshot",
     Handler::None,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Absent,
     {"installing `/dev/shm/rauc/update.raucb` succeeded"},
     {}},
    {"DeviceAnswersSnapshotThenInstall",
     Handler::Hook,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Stored,
     {"Starting pre install handler: /usr/sbin/pre-update-hook", HandlerSaved},
     {"succeeded"}},
    {"NoServiceListeningRefuses",
     Handler::Hook,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry).withoutService(),
     Verdict::Refused,
     Snapshot::Absent,
     {"# pre-update-hook: attempt 2 of 2 saved nothing: pre-update got no session with the "
      "measurement service",
      "# pre-update-hook: no snapshot of the energy counters after 2 attempts", "update stopped"},
     {HandlerFailed}},
    {"LookupFailsRefuses",
     Handler::Hook,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry).withFaults({"lookup-bad-status"}),
     Verdict::Refused,
     Snapshot::Absent,
     {"attempt 2 of 2 saved nothing", "update stopped"},
     {HandlerFailed}},
    {"LookupEmptyRefuses",
     Handler::Hook,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry).withFaults({"lookup-empty"}),
     Verdict::Refused,
     Snapshot::Absent,
     {"attempt 2 of 2 saved nothing", "update stopped"},
     {HandlerFailed}},
    {"HangingDeviceIsBoundedByTheTimeLimitAndRefuses",
     Handler::Hook,
     Bundle::ThisDevice,
     Device()
         .withSettings(QuickRetry)
         .withFaults({"hang"})
         .withSetting("PRE_UPDATE_PAUSE", "1")
         .withSetting("PRE_UPDATE_TIME_LIMIT", "3"),
     Verdict::Refused,
     Snapshot::Absent,
     {"attempt 1 of 2 saved nothing: pre-update did not finish within 3 s and was stopped",
      "attempt 2 of 2 saved nothing: pre-update did not finish within 3 s and was stopped",
      "update stopped"},
     {HandlerFailed}},
    {"WarnSettingInstallsWithoutSnapshot",
     Handler::Hook,
     Bundle::ThisDevice,
     Device()
         .withSettings(QuickRetry)
         .withoutService()
         .withSetting("PRE_UPDATE_ON_FAILURE", "warn"),
     Verdict::Installed,
     Snapshot::Absent,
     {"# pre-update-hook: no snapshot of the energy counters after 2 attempts", "update goes on"},
     {"succeeded"}},
    // RAUC runs the handler before it compares the device types: a bundle for another device
    // still costs a snapshot.
    {"OtherDevicesBundleIsRefusedAfterTheHandler",
     Handler::Hook,
     Bundle::OtherDevice,
     Device().withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Stored,
     {HandlerSaved},
     {"Compatible mismatch: Expected 'pre-update-test-device' but bundle manifest has "
      "'another-device'"}},
    {"InstallCheckHookSnapshotThenInstall",
     Handler::InstallCheck,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry),
     Verdict::Installed,
     Snapshot::Stored,
     {"Running bundle hook install-check",
      "pre-update-hook: energy counters saved to /var/meas/energy.db on attempt 1 of 2"},
     {"succeeded"}},
    {"InstallCheckHookRefusesWithTheHooksReason",
     Handler::InstallCheck,
     Bundle::ThisDevice,
     Device().withSettings(QuickRetry).withoutService(),
     Verdict::Refused,
     Snapshot::Absent,
     {"Running bundle hook install-check"},
     {"Bundle rejected: Hook returned: pre-update-hook: no snapshot of the energy counters after "
      "2 attempts",
      "update stopped"}},
    {"InstallCheckHookWarnsIntoTheServiceLogAndInstalls",
     Handler::InstallCheck,
     Bundle::ThisDevice,
     Device()
         .withSettings(QuickRetry)
         .withoutService()
         .withSetting("PRE_UPDATE_ON_FAILURE", "warn"),
     Verdict::Installed,
     Snapshot::Absent,
     {"pre-update-hook: no snapshot of the energy counters after 2 attempts", "update goes on"},
     {"succeeded"}},
    {"InstallCheckHookRefusesOtherDevicesBundleBeforeTheSnapshot",
     Handler::InstallCheck,
     Bundle::OtherDevice,
     Device().withSettings(QuickRetry),
     Verdict::Refused,
     Snapshot::Absent,
     {"Running bundle hook install-check"},
     {"Bundle rejected: Hook returned: Compatible mismatch: expected 'pre-update-test-device', "
      "bundle has 'another-device'"}},
};

TEST_P(RaucUpdateE2e, InstallsOnlyWithTheSnapshotTheSettingsAskFor) {
    const RaucCase& c = GetParam();
    const RaucUpdate update = install(c.device, c.handler, c.bundle);
    // An assertion that ends the test: the checks below read what the run left, and would only add
    // misleading failures if it had not completed.
    ASSERT_TRUE(update.sandbox().completed()) << update.diagnostics();

    expectVerdict(update, c.verdict);
    expectSnapshot(update, c.snapshot);
    for (const std::string& text : c.serviceSays) {
        // Each text is looked for on its own, so neither the order of the lines nor what stands
        // between them is checked.
        EXPECT_THAT(update.serviceLog(), HasSubstr(text)) << update.diagnostics();
    }
    for (const std::string& text : c.clientSays) {
        EXPECT_THAT(update.clientLog(), HasSubstr(text)) << update.diagnostics();
    }
}

INSTANTIATE_TEST_SUITE_P(Rauc, RaucUpdateE2e, testing::ValuesIn(raucCases),
                         [](const testing::TestParamInfo<RaucCase>& info) {
                             return info.param.name;
                         });

// The verdict also decides what is expected of the snapshot and of the earlier handler, since
// neither case uses the "warn" setting.
struct ChainCase {
    std::string name;
    bool simulator;
    Verdict verdict;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.name;
}

class RaucChainE2e : public RaucE2e, public testing::WithParamInterface<ChainCase> {};

// The earlier handler runs, with RAUC's environment, only after a snapshot was taken.
TEST_P(RaucChainE2e, TheEarlierHandlerRunsOnlyAfterTheSnapshot) {
    const ChainCase& c = GetParam();
    Device device = Device().withSettings(QuickRetry);
    if (!c.simulator) {
        // The result is dropped, so this relies on withoutService() changing the device itself and
        // not just returning a changed copy.
        device.withoutService();
    }
    const RaucUpdate update = install(device, Handler::Chain);
    ASSERT_TRUE(update.sandbox().completed()) << update.diagnostics();

    expectVerdict(update, c.verdict);
    expectSnapshot(update, c.verdict == Verdict::Installed ? Snapshot::Stored : Snapshot::Absent);
    // Compared both ways: the earlier handler must have run after an install and must not have run
    // after a refusal.
    EXPECT_EQ(update.previousHandlerRan(), c.verdict == Verdict::Installed) << update.diagnostics();
    if (update.previousHandlerRan()) {
        // Slot B as the target shows that the chain passed RAUC's environment on to the earlier
        // handler.
        EXPECT_THAT(update.previousHandlerRecord(), HasSubstr("target=/dev/shm/rauc/slot-b.img"));
        EXPECT_THAT(update.serviceLog(), HasSubstr("# previous handler ran"));
    }
}

INSTANTIATE_TEST_SUITE_P(Rauc, RaucChainE2e,
                         testing::Values(ChainCase{"DeviceAnswers", true, Verdict::Installed},
                                         ChainCase{"NoServiceListening", false, Verdict::Refused}),
                         [](const testing::TestParamInfo<ChainCase>& info) {
                             return info.param.name;
                         });

TEST_F(RaucE2e, AnEarlierSnapshotIsMovedAsideIntactAndANewOneInstalled) {
    const std::string earlier = "the earlier snapshot's bytes";
    // printf %s adds no newline, so the planted bytes equal the string exactly. The fixed UTC
    // modification time makes the new name predictable: 2024-01-02 03:04:05Z becomes
    // 20240102T030405Z. The text is no database, so it could not pass for the new snapshot.
    const std::string plant = "mkdir -p /var/meas && printf %s " + shellQuoted(earlier) +
                              " >/var/meas/energy.db && touch -d '2024-01-02 03:04:05Z' "
                              "/var/meas/energy.db";
    const RaucUpdate update = install(Device().withSettings(QuickRetry).withPlanted(plant));
    const SandboxRun& run = update.sandbox();
    ASSERT_TRUE(run.completed()) << update.diagnostics();

    expectVerdict(update, Verdict::Installed);
    expectSnapshot(update, Snapshot::Stored);
    EXPECT_EQ(contentOf(run.var() / "meas" / "energy-000001-20240102T030405Z.db"), earlier);
    EXPECT_THAT(update.serviceLog(),
                HasSubstr("the earlier one moved to /var/meas/energy-000001-20240102T030405Z.db"));
}

// An installed update waits for its reboot when a second install comes (a retry, another
// deployment) and fails, the service being down: the new firmware still finds the first install's
// snapshot at the path, the very file, and no other name beside it.
TEST_F(RaucE2e, ASecondFailingInstallBeforeTheRebootLeavesTheFirstSnapshotInPlace) {
    // Both installs share one sandbox. The update describes the first; the second is reached
    // through run.retry(1) and has its own output directory, database path and var.
    const RaucUpdate update = installTwiceStoppingTheService(Device().withSettings(QuickRetry));
    const SandboxRun& run = update.sandbox();
    ASSERT_TRUE(run.completed()) << update.diagnostics();
    expectVerdict(update, Verdict::Installed);
    const std::string firstSnapshot = contentOf(run.database());
    // Needed for the comparison further down, where two empty strings would count as the same
    // snapshot.
    ASSERT_FALSE(firstSnapshot.empty()) << update.diagnostics();

    const e2e::ToolRun& second = run.retry(1);
    const std::filesystem::path logs = second.outputDirectory();
    // The second run is a ToolRun without RaucUpdate's accessors, so the status file is compared
    // as text, newline included.
    EXPECT_EQ(contentOf(logs / "install-status"), "1\n") << contentOf(logs / "rauc-service.log");
    // The failing hook had moved the first snapshot aside before its attempts, so it has to put it
    // back before it stops the update.
    EXPECT_THAT(contentOf(logs / "rauc-service.log"),
                HasSubstr("the earlier snapshot is back at /var/meas/energy.db; update stopped"));
    EXPECT_TRUE(contentOf(second.database()) == firstSnapshot)
        << "energy.db is not the first install's snapshot";
    // The dump comes from the run as a whole: the simulator was stopped before the second install,
    // so the counters it served are those of the first.
    EXPECT_EQ(EnergyDbFile(second.database()).counterRows(),
              expectedRows(DumpedCounter::readAll(run.simulatorDump())));
    // An exact match on the directory: a moved copy such as energy-000001-….db or a leftover
    // temporary file would fail it.
    EXPECT_THAT(testkit::entriesOf(second.var() / "meas"), testing::ElementsAre("energy.db"));
}

// After the update: the shipped good-marking script, run in the booted slot B as its unit would,
// marks B good or bad (and A primary) by what post-update-check says; after a rollback it may run
// again in A.
class RaucMarkE2e : public FrameworkE2e {
protected:
    RaucMarkE2e()
        : FrameworkE2e({"rauc",
                        {"rauc"},
                        "make-bundles.sh",
                        {(examplesOf("rauc") / "install-check-hook.sh").string()},
                        "rauc-after-update.sh",
                        "mark-us",
                        "check and mark"}) {}

    // The script runs at each boot, up to `boots` of them.
    DriverRun markAfterUpdate(const Device& device, unsigned boots) {
        const std::string prepare = scriptCommand(
            "prepare-device.sh", {madeFiles().string(), "update.raucb", "none", "custom"});
        return DriverRun(runUpdate(
            device.sandboxOptions().withWatchdog(90).withToolArgs({std::to_string(boots)}),
            {device.hookDeployment(), prepare, device.checkDeployment()}));
    }
};

struct MarkCase {
    std::string name;
    Device device;
    // B's state and the primary slot the bootloader has afterwards, the slot booted in the end,
    // and the script's line in the system log ("-t TAG -p PRIORITY -- TEXT").
    std::string stateOfB;
    std::string primary;
    std::string logged;
    // With the real check: its summary line holds this (DriverRun::expectedCheckSummary).
    std::string checkSays = {};
    // The boots at which the script runs: 2 runs it again in A after a rollback.
    unsigned boots = 1;
};

void PrintTo(const MarkCase& c, std::ostream* out) {
    *out << c.name;
}

class RaucMarkCaseE2e : public RaucMarkE2e, public testing::WithParamInterface<MarkCase> {};

const std::string CheckTag = "-t post-update-check -p daemon.";
const std::string Lost = "an energy counter is missing or went backwards";

const std::vector<MarkCase> markCases{
    {"CheckPassesMarksGood", Device().withCheckStatuses({0}), "good", "B",
     CheckTag + "info -- every energy counter kept: booted slot marked good"},
    {"CounterLostMarksBadAndBootsA", Device().withCheckStatuses({1}), "bad", "A",
     CheckTag + "err -- " + Lost + ": booted slot marked bad, rebooting into the other slot"},
    {"CounterLostWithWarnMarksGood",
     Device().withCheckStatuses({1}).withSetting("PRE_UPDATE_CHECK_ON_FAILURE", "warn"), "good",
     "B",
     CheckTag + "warning -- " + Lost +
         ": booted slot marked good anyway (PRE_UPDATE_CHECK_ON_FAILURE=warn)"},
    {"NoVerdictMarksBadAndBootsA", Device().withCheckStatuses({2}), "bad", "A",
     CheckTag + "err -- no verdict on the energy counters (exit status 2): booted slot marked "
                "bad, rebooting into the other slot"},
    {"UnknownStatusIsNoVerdict", Device().withCheckStatuses({7}), "bad", "A",
     CheckTag + "err -- no verdict on the energy counters (exit status 7): booted slot marked "
                "bad, rebooting into the other slot"},
    {"RealCheckCountersKeptMarksGood", Device().withSettings(QuickRetry).withRealCheck({}), "good",
     "B", CheckTag + "info -- every energy counter kept: booted slot marked good",
     ": all present, none went backwards"},
    {"RealCheckModuleGoneMarksBadAndBootsA",
     Device().withSettings(QuickRetry).withRealCheck({"drop-module:1"}), "bad", "A",
     CheckTag + "err -- " + Lost + ": booted slot marked bad, rebooting into the other slot",
     " missing, none went backwards"},
    // A failing check in A too must not switch back to B, marked bad: no loop between the two.
    {"CounterStillLostAfterTheRollbackKeepsA",
     Device().withCheckStatuses({1, 1}),
     "bad",
     "A",
     CheckTag + "err -- " + Lost +
         ": the other slot is marked bad too: booted slot left as it is, not rebooting",
     {},
     2},
};

std::string word(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST_P(RaucMarkCaseE2e, MarksTheBootedSlotAsTheCheckSays) {
    const MarkCase& c = GetParam();
    const DriverRun update = markAfterUpdate(c.device, c.boots);
    const std::string diagnostics = update.sandbox().diagnostics() + "\n--- script:\n" +
                                    update.output("mark.log") + "\n--- rauc service:\n" +
                                    update.output("rauc-service.log");
    ASSERT_TRUE(update.sandbox().completed()) << diagnostics;

    EXPECT_EQ(word(update.output("state-B")), c.stateOfB) << diagnostics;
    EXPECT_EQ(word(update.output("state-A")), "good") << diagnostics;
    EXPECT_EQ(word(update.output("primary")), c.primary) << diagnostics;
    EXPECT_EQ(word(update.output("booted")), c.primary) << "the slot booted in the end";
    EXPECT_THAT(update.logged(), testing::Contains(c.logged)) << diagnostics;
    EXPECT_EQ(update.output("mark-runs"), std::to_string(c.boots) + "\n") << diagnostics;
    // Only the rollback from B into A reboots, once.
    EXPECT_EQ(update.output("reboots"), c.primary == "A" ? "1\n" : "0\n") << diagnostics;
    if (c.checkSays.empty()) {
        EXPECT_EQ(update.output("check-runs"), std::string(c.boots, '\n'))
            << "one run a boot, with the settings' own wait";
    } else {
        const std::string summary = update.expectedCheckSummary();
        EXPECT_THAT(summary, testing::HasSubstr(c.checkSays));
        EXPECT_THAT(update.logged(), testing::Contains(summary)) << diagnostics;
    }
}

INSTANTIATE_TEST_SUITE_P(Rauc, RaucMarkCaseE2e, testing::ValuesIn(markCases),
                         [](const testing::TestParamInfo<MarkCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace frameworks

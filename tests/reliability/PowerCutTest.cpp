// A power cut the moment the tool exits, on a real file system: the sandbox's /var is an ext4
// file system in an image file on a loop device, and the tool's stand-in (PowerCutStandIn.sh)
// copies the image as soon as the real tool has exited, before anything unmounts or syncs, so the
// copy holds what had reached the disk. Mounted, so that the kernel replays the journal as after
// the cut, the copy must hold the whole snapshot and nothing else under /var/meas.
//
// RELIABILITY_POWER_CUT_TOOL runs another build of the tool in the same place (e.g. an earlier
// version, to see what it loses); the lines printed tell what the copy held either way.

#include "PublishedRun.h"
#include "testkit/DatabaseState.h"
#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace reliability {
namespace {

namespace fs = std::filesystem;
using e2e::SandboxRun;
using testkit::CommandResult;
using testkit::DatabaseState;
using testkit::runCommand;
using testkit::shellQuoted;

constexpr const char* ImageSize = "32M";

const std::vector<PublishedRun> PowerCutCases{
    {"TwoModules", 2, {}},
    {"ThreeHundredModules", 300, {}},
};

// Device nodes and ext4 mounts need root of the machine's own user namespace; a namespace of its
// own (as the one that runs the tests under emulation) maps only part of the ids.
bool inInitialUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    unsigned long long inner = 0, outer = 0, count = 0;
    return map >> inner >> outer >> count && inner == 0 && outer == 0 && count == 4294967295ULL;
}

// An image file attached to a free loop device for the lifetime of the object.
class LoopDevice {
public:
    explicit LoopDevice(const fs::path& image) {
        const CommandResult attached =
            runCommand("losetup --find --show " + shellQuoted(image.string()));
        const std::string name = attached.output.substr(0, attached.output.find('\n'));
        struct stat status {};
        if (attached.status == 0 && ::stat(name.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
            device = name;
            number = status.st_rdev;
        } else {
            failure = attached.output;
        }
    }
    ~LoopDevice() {
        // Still mounted in a sandbox that is going away, the device is freed once unmounted.
        if (!device.empty()) {
            runCommand("losetup -d " + shellQuoted(device));
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return !device.empty(); }
    const std::string& why() const { return failure; }

    // A node for it in the sandbox's own /dev, which holds no loop devices.
    std::string nodeCommand(const std::string& node) const {
        return "mknod " + node + " b " + std::to_string(major(number)) + " " +
               std::to_string(minor(number));
    }

private:
    std::string device;
    dev_t number = 0;
    std::string failure;
};

// What the image copy held once mounted: the names under meas/ and the database there.
struct AfterTheCut {
    bool journalReplayed = false;
    CommandResult fsck;
    std::set<std::string> names;
    DatabaseState database;
};

class PowerCutE2e : public PublishedRunE2e {
protected:
    void SetUp() override {
        if (RELIABILITY_SANITIZED && GetParam().modules > 2) {
            GTEST_SKIP()
                << "the sanitizers change nothing on disk; the normal build runs this size";
        }
        if (!inInitialUserNamespace()) {
            GTEST_SKIP() << "a user namespace of its own can neither make a loop device node nor "
                            "mount ext4";
        }
        for (const char* command : {"losetup", "mkfs.ext4", "e2fsck", "dumpe2fs", "unshare"}) {
            if (runCommand(std::string("command -v ") + command).status != 0) {
                GTEST_SKIP() << command << " is not installed";
            }
        }
        PublishedRunE2e::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string pattern = fs::temp_directory_path() / "pre-update-power-cut.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        work = pattern;
    }

    void TearDown() override {
        if (!work.empty() && !HasFailure()) {
            fs::remove_all(work);
        } else if (!work.empty()) {
            std::cout << "[ power cut] images kept in " << work.string() << '\n';
        }
        PublishedRunE2e::TearDown();
    }

    static std::string tool() {
        const char* other = std::getenv("RELIABILITY_POWER_CUT_TOOL");
        return other != nullptr && *other != '\0' ? other : PRE_UPDATE_E2E_TOOL;
    }

    fs::path freshImage() const {
        const fs::path image = work / (GetParam().name + ".img");
        const CommandResult made =
            runCommand("truncate -s " + std::string(ImageSize) + " " + shellQuoted(image.string()) +
                       " && mkfs.ext4 -q -F " + shellQuoted(image.string()));
        EXPECT_EQ(made.status, 0) << made.output;
        return image;
    }

    // /var on the image; the stand-in where the tool was, the tool where the stand-in runs it.
    static std::string setup(const LoopDevice& disk, const fs::path& image) {
        const std::string node = "/dev/power-cut-disk";
        return disk.nodeCommand(node) + " && mount -t ext4 " + node + " /var && " +
               e2e::wrapTool(POWER_CUT_STAND_IN, tool()) + " && ln -s " +
               shellQuoted(image.string()) + " /dev/shm/real/disk.img";
    }

    // Mounts the copy as the next boot would, in a mount namespace of its own, and reads it.
    AfterTheCut mountCopy(const fs::path& copy) const {
        AfterTheCut after;
        const std::string image = shellQuoted(copy.string());
        after.journalReplayed =
            runCommand("dumpe2fs -h " + image).output.find("needs_recovery") != std::string::npos;
        const fs::path mountPoint = work / "mnt";
        const fs::path seen = work / (GetParam().name + ".seen");
        fs::create_directories(mountPoint);
        fs::create_directories(seen);
        const CommandResult mounted = runCommand(
            "unshare --mount --propagation private sh -c 'mount -t ext4 -o loop \"$0\" \"$1\" && "
            "cp -a \"$1\"/. \"$2\"/' " +
            image + " " + shellQuoted(mountPoint.string()) + " " + shellQuoted(seen.string()));
        EXPECT_EQ(mounted.status, 0) << mounted.output;
        after.fsck = runCommand("e2fsck -fn " + image);
        after.names = testkit::entriesOf(seen / "meas");
        after.database = DatabaseState::inspect(seen / "meas" / "energy.db");
        return after;
    }

    fs::path work;
};

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text.empty() ? "(nothing)" : text;
}

TEST_P(PowerCutE2e, CopyTakenAtExitHoldsTheWholeSnapshot) {
    const fs::path image = freshImage();
    const LoopDevice disk(image);
    if (!disk.attached()) {
        GTEST_SKIP() << "no loop device can be attached here: " << disk.why();
    }
    const SandboxRun run = launchCase(setup(disk, image));
    ASSERT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const fs::path copy = run.var().parent_path() / "power-cut.img";
    ASSERT_TRUE(fs::exists(copy)) << "the stand-in copied no image\n" << run.diagnostics();

    const auto batch = batchOf(run);
    const std::string whole = batch.empty() ? "schema, no rows" : "whole batch";
    // Before the cut, the run itself stored the snapshot.
    ASSERT_EQ(DatabaseState::inspect(run.database()).kind(batch), whole) << run.diagnostics();

    const AfterTheCut after = mountCopy(copy);
    std::cout << "[ power cut] " << tool() << ", " << GetParam().modules << " modules"
              << (GetParam().faults.empty() ? "" : ", " + GetParam().faults.front())
              << ": journal replay " << (after.journalReplayed ? "needed" : "not needed")
              << "; /var/meas after the cut: " << joined(after.names) << "; database "
              << after.database.kind(batch) << ", " << after.database.counterRows.size() << " of "
              << batch.size() << " counter rows\n";
    EXPECT_EQ(after.fsck.status, 0) << after.fsck.output;
    EXPECT_EQ(after.names, std::set<std::string>{"energy.db"});
    EXPECT_EQ(after.database.kind(batch), whole) << after.database.integrity;
    EXPECT_EQ(after.database.counterRows, batch);
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutE2e, testing::ValuesIn(PowerCutCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace reliability

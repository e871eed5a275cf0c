/*
 * Checks which file ReferenceChoice takes as the reference and how it lists the snapshots in a
 * directory. Each case plants files, directories and links in a scratch directory, then compares
 * the ordered list from snapshots() and the answer of choose() with the expected names. The names
 * in the cases are relative to that directory; the test joins them to its path before comparing.
 */
#include "check/ReferenceChoice.h"
#include "testkit/ScratchDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using check::ReferenceChoice;

// What lies in the directory: a name, and "/" after it for a directory, "@" for a link to the
// first regular file.
struct Case {
    std::string name;
    std::vector<std::string> entries;
    // The file asked for, handed to choose(); nothing when none is asked for.
    std::optional<std::string> named;
    // The snapshots, oldest first.
    std::vector<std::string> snapshots;
    // Nothing for no reference.
    std::optional<std::string> chosen;
};

class ReferenceChoiceTest : public testing::TestWithParam<Case> {
protected:
    testkit::ScratchDirectory scratch{"reference-choice"};

    // Creates the entries in the order given, which matters for links: a link needs a regular file
    // before it in the list, or it dangles.
    void plant(const std::vector<std::string>& entries) const {
        std::optional<fs::path> firstFile;
        for (const std::string& entry : entries) {
            if (entry.ends_with('/')) {
                fs::create_directory(scratch.path() / entry.substr(0, entry.size() - 1));
            } else if (entry.ends_with('@')) {
                // With a file planted earlier the link leads to a real one, so a case that expects
                // it to be left out shows that links themselves are refused, not just broken ones.
                fs::create_symlink(firstFile.value_or("nowhere"),
                                   scratch.path() / entry.substr(0, entry.size() - 1));
            } else {
                std::ofstream(scratch.path() / entry) << entry;
                // Keeps the first file once it is set; later files do not move the target of the
                // links.
                firstFile = firstFile.value_or(scratch.path() / entry);
            }
        }
    }
};

TEST_P(ReferenceChoiceTest, TakesTheNamedFileThenTheDatabaseThenTheNewestSnapshot) {
    const Case& c = GetParam();
    plant(c.entries);
    const ReferenceChoice choice(scratch.path(), "energy.db");
    std::vector<std::string> snapshots;
    for (const fs::path& path : choice.snapshots()) {
        // The paths have to lie in the directory itself; after that the bare names are enough to
        // compare.
        EXPECT_EQ(path.parent_path(), scratch.path());
        snapshots.push_back(path.filename().string());
    }
    // Compares the order too, which decides what is newest.
    EXPECT_EQ(snapshots, c.snapshots);
    std::optional<fs::path> named;
    if (c.named) {
        named = scratch.path() / *c.named;
    }
    const std::optional<fs::path> chosen = choice.choose(named);
    // Stops the test on a mismatch, so that *c.chosen below is not read when the case expects no
    // reference.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
        EXPECT_EQ(*chosen, scratch.path() / *c.chosen);
    }
}

// The newest snapshot is the last in the list. Sequence numbers compare as numbers, so 10 follows
// 9 although its stamp is older; equal ones, such as 000001, 01 and 1, go by path. Names without a
// sequence come before all that have one, ordered by stamp and then by suffix as a number: none,
// -2, -10. Names that come close are left out: a sequence of ten digits, a suffix of 0 or 01, a
// date of seven digits, a -journal ending. Directories and links are no snapshots either, yet at
// the database's own path both are taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceChoiceTest,
    testing::Values(
        Case{"Nothing", {}, std::nullopt, {}, std::nullopt},
        Case{"OnlyTheDatabase", {"energy.db"}, std::nullopt, {}, "energy.db"},
        Case{"NamedFileFirst",
             {"energy.db", "energy-000001-20260102T030405Z.db", "other.db"},
             "other.db",
             {"energy-000001-20260102T030405Z.db"},
             "other.db"},
        // A file that is not there is named all the same: reading it says why there is no
        // reference.
        Case{"NamedFileMissing", {"energy.db"}, "absent.db", {}, "absent.db"},
        Case{"DatabaseBeforeSnapshots",
             {"energy.db", "energy-000002-20260102T030405Z.db"},
             std::nullopt,
             {"energy-000002-20260102T030405Z.db"},
             "energy.db"},
        // Whatever is at the database's path is taken: it is no snapshot of an earlier update.
        Case{"DirectoryAtTheDatabasesPath",
             {"energy.db/", "energy-000001-20260102T030405Z.db"},
             std::nullopt,
             {"energy-000001-20260102T030405Z.db"},
             "energy.db"},
        Case{"BySequenceNotByStamp",
             {"energy-000009-20200101T000000Z.db", "energy-000010-20190101T000000Z.db",
              "energy-000002-20990101T000000Z.db"},
             std::nullopt,
             {"energy-000002-20990101T000000Z.db", "energy-000009-20200101T000000Z.db",
              "energy-000010-20190101T000000Z.db"},
             "energy-000010-20190101T000000Z.db"},
        Case{"EarlierHookNamesBeforeSequenced",
             {"energy-000001-20200101T000000Z.db", "energy-20990101T000000Z.db",
              "energy-20990101T000000Z-2.db", "energy-20990101T000000Z-10.db",
              "energy-20980101T000000Z-1.db"},
             std::nullopt,
             {"energy-20980101T000000Z-1.db", "energy-20990101T000000Z.db",
              "energy-20990101T000000Z-2.db", "energy-20990101T000000Z-10.db",
              "energy-000001-20200101T000000Z.db"},
             "energy-000001-20200101T000000Z.db"},
        Case{"SameSequenceByPath",
             {"energy-01-20200101T000000Z.db", "energy-1-20200101T000000Z.db",
              "energy-000001-20190101T000000Z.db"},
             std::nullopt,
             {"energy-000001-20190101T000000Z.db", "energy-01-20200101T000000Z.db",
              "energy-1-20200101T000000Z.db"},
             "energy-1-20200101T000000Z.db"},
        Case{"OnlyRegularFilesWithSnapshotNames",
             {"energy-000001-20200101T000000Z.db", "energy-000003-20200101T000000Z.db/",
              "energy-000004-20200101T000000Z.db@", "energy-0000000005-20200101T000000Z.db",
              "energy-x-20200101T000000Z.db", "energy-20200101T000000Z-0.db",
              "energy-20200101T000000Z-01.db", "energy-20200101T000000Z-.db",
              "energy-2020010T000000Z.db", "energy-000006-20200101T000000Z.db-journal",
              "energy-.db", "energy-20200101T000000Z-20200101T000000Z.db"},
             std::nullopt,
             {"energy-000001-20200101T000000Z.db"},
             "energy-000001-20200101T000000Z.db"},
        Case{"LinkAtTheDatabasesPathIsTaken",
             {"other.db", "energy.db@"},
             std::nullopt,
             {},
             "energy.db"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace

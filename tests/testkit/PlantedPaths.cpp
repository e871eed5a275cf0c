/*
 * Plants files, directories, links and a FIFO where a database is to go, and checks afterwards
 * that they are unchanged. The setup is shell text, put together by plantBelow() from the shared
 * functions and one table entry; it must have run before that entry's expectUntouched is called.
 * Types and times are read from the path itself, so a link put in a file's place shows.
 */
#include "testkit/PlantedPaths.h"

#include "testkit/ShellCommand.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace testkit {

namespace fs = std::filesystem;

// Use age after the last write: writing a file, or adding an entry to a directory, sets its
// modification time anew. The text ends in a separator so that commands can follow directly.
std::string plantFunctions() {
    return "plant() { mkdir -p \"$(dirname \"$1\")\" && printf 'precious\\n' >\"$1\"; }; "
           "age() { touch -h -d @" +
           std::to_string(PlantedTime) + " \"$@\"; }; ";
}

std::set<std::string> entriesOf(const fs::path& directory) {
    std::set<std::string> names;
    std::error_code error;
    // With the error code, a missing directory gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::time_t modificationTime(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

// Gives "" for a missing file as well as for an empty one, so callers check the type separately.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void expectPlanted(const fs::path& file) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    EXPECT_EQ(contentOf(file), "precious\n") << file;
    EXPECT_EQ(modificationTime(file), PlantedTime) << file;
}

void expectAgedDirectoryHolding(const fs::path& directory, const std::set<std::string>& entries) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(directory))) << directory;
    // A file made and removed again leaves the same entries but still changes the directory's
    // time.
    EXPECT_EQ(modificationTime(directory), PlantedTime) << directory;
    EXPECT_EQ(entriesOf(directory), entries) << directory;
}

// Quoting keeps a directory name with spaces one word; the functions come before the commands that
// call them.
std::string ThingAtDatabasePath::plantBelow(const std::string& var) const {
    return "var=" + shellQuoted(var) + "; " + plantFunctions() + plant;
}

// GoogleTest calls this to show a parameter by its name.
void PrintTo(const ThingAtDatabasePath& thing, std::ostream* out) {
    *out << thing.name;
}

namespace {

void expectLink(const fs::path& link, const std::string& target) {
    // read_symlink() throws for anything but a link, so a failure here must leave the helper
    // first. The target is compared as stored text, not resolved.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
    EXPECT_EQ(fs::read_symlink(link).string(), target) << link;
}

const std::string Db = "\"$var/meas/energy.db\"";

} // namespace

// Link targets are relative to meas/, so ../elsewhere means elsewhere/ below var.
const std::vector<ThingAtDatabasePath>& thingsAtDatabasePath() {
    static const std::vector<ThingAtDatabasePath> things{
        {"EmptyFile", "mkdir -p \"$var/meas\" && : >" + Db + " && age " + Db,
         [](const fs::path& var) {
             const fs::path file = var / "meas/energy.db";
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
             EXPECT_EQ(contentOf(file), "");
             EXPECT_EQ(modificationTime(file), PlantedTime);
         }},
        {"File", "plant " + Db + " && age " + Db,
         [](const fs::path& var) { expectPlanted(var / "meas/energy.db"); }},
        {"Directory",
         "plant \"$var/meas/energy.db/keep\" && age \"$var/meas/energy.db/keep\" " + Db,
         [](const fs::path& var) {
             expectAgedDirectoryHolding(var / "meas/energy.db", {"keep"});
             expectPlanted(var / "meas/energy.db/keep");
         }},
        {"SymlinkToFile",
         "plant \"$var/elsewhere/target.db\" && age \"$var/elsewhere/target.db\" && "
         "mkdir -p \"$var/meas\" && ln -s ../elsewhere/target.db " +
             Db,
         [](const fs::path& var) {
             expectLink(var / "meas/energy.db", "../elsewhere/target.db");
             // A file left beside the target, such as a journal, would show here.
             EXPECT_EQ(entriesOf(var / "elsewhere"), std::set<std::string>{"target.db"});
             expectPlanted(var / "elsewhere/target.db");
         }},
        {"SymlinkToDirectory",
         "plant \"$var/elsewhere/keep\" && age \"$var/elsewhere/keep\" \"$var/elsewhere\" && "
         "mkdir -p \"$var/meas\" && ln -s ../elsewhere " +
             Db,
         [](const fs::path& var) {
             expectLink(var / "meas/energy.db", "../elsewhere");
             expectAgedDirectoryHolding(var / "elsewhere", {"keep"});
             expectPlanted(var / "elsewhere/keep");
         }},
        {"DanglingSymlink",
         "mkdir -p \"$var/meas\" \"$var/elsewhere\" && ln -s ../elsewhere/missing.db " + Db,
         [](const fs::path& var) {
             expectLink(var / "meas/energy.db", "../elsewhere/missing.db");
             EXPECT_EQ(entriesOf(var / "elsewhere"), std::set<std::string>{})
                 << "the link's target was created";
         }},
        // Opened, a FIFO would block the run for good.
        {"Fifo", "mkdir -p \"$var/meas\" && mkfifo " + Db + " && age " + Db,
         [](const fs::path& var) {
             // Only type and time are checked, since reading the FIFO would block the test itself.
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(var / "meas/energy.db")));
             EXPECT_EQ(modificationTime(var / "meas/energy.db"), PlantedTime);
         }},
    };
    return things;
}

} // namespace testkit

#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace testkit {

// The modification time given to what a test plants, so that any later write shows.
constexpr std::time_t PlantedTime = 1000000000;

// Shell functions for a setup command: `plant FILE` writes "precious\n" to FILE, making its
// directory; `age PATH...` gives each path itself, link or not, PlantedTime.
std::string plantFunctions();

// The names in a directory; none if it does not exist.
std::set<std::string> entriesOf(const std::filesystem::path& directory);
// Of the path itself, not of what a link points to; -1 if there is nothing.
std::time_t modificationTime(const std::filesystem::path& path);
std::string contentOf(const std::filesystem::path& file);

// A file planted by `plant` and aged, exactly as it was.
void expectPlanted(const std::filesystem::path& file);
void expectAgedDirectoryHolding(const std::filesystem::path& directory,
                                const std::set<std::string>& entries);

// Something already at the path a new database is to take, below a directory that stands for
// /var: at meas/energy.db, with whatever it points to in elsewhere/.
struct ThingAtDatabasePath {
    std::string name;
    // Shell commands that plant it below "$var".
    std::string plant;
    // Given that directory after the run: what was planted is as it was.
    std::function<void(const std::filesystem::path& var)> expectUntouched;

    // The whole shell command that plants it below var.
    std::string plantBelow(const std::string& var) const;
};

void PrintTo(const ThingAtDatabasePath& thing, std::ostream* out);

const std::vector<ThingAtDatabasePath>& thingsAtDatabasePath();

} // namespace testkit

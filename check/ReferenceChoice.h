#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// The snapshot the check compares against: the one named, else the database at its path, else
// the newest snapshot pre-update-hook kept, in the hook's own order (snapshots(), snapshot_key()).
class ReferenceChoice {
public:
    // How the hook orders a snapshot name: kind 0 for the names of earlier hook versions
    // (energy-STAMP.db, energy-STAMP-N.db), 1 for energy-SEQUENCE-STAMP.db; then the sequence
    // (ten digits) or the stamp, then N as digits; the whole path last, as sort(1) breaks ties.
    struct Key {
        int kind = 0;
        std::string second;
        std::string clash;
        std::string path;

        bool operator<(const Key& other) const;
    };

    // The directory holding the database and the snapshots, and the database's name in it.
    ReferenceChoice(std::filesystem::path directory, std::string databaseName);

    // Nothing when neither the named file nor anything at the database's path nor a snapshot is
    // there.
    std::optional<std::filesystem::path>
    choose(const std::optional<std::filesystem::path>& named) const;

    // The snapshots that are regular files, oldest first.
    std::vector<std::filesystem::path> snapshots() const;

    // Nothing for a name that is no snapshot name.
    static std::optional<Key> keyOf(const std::filesystem::path& path);

private:
    std::filesystem::path directory;
    std::string databaseName;
};

} // namespace check

/*
 * Picks the file to compare against by turning snapshot names into sortable keys. choose() tries
 * the caller's path, then the database, and only then calls snapshots(), which lists the
 * directory, has keyOf() parse the name of each regular file and sorts the keys. Names that do not
 * parse are left out, so the last element is the newest. Names alone decide the order; no snapshot
 * is opened.
 */
#include "check/ReferenceChoice.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>

namespace check {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Prefix = "energy-";
constexpr std::string_view Suffix = ".db";
// YYYYmmddTHHMMSSZ
constexpr std::size_t StampLength = 16;

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isStamp(std::string_view text) {
    return text.size() == StampLength && allDigits(text.substr(0, 8)) && text[8] == 'T' &&
           allDigits(text.substr(9, 6)) && text[15] == 'Z';
}

// Longer digit strings without leading zeros are larger numbers.
bool numberLess(const std::string& a, const std::string& b) {
    // Size is compared first, so "9" comes before "10", which plain text order would reverse.
    return std::make_pair(a.size(), std::string_view(a)) <
           std::make_pair(b.size(), std::string_view(b));
}

// Whatever is there, even a dangling link or a file that cannot be examined.
bool isTaken(const fs::path& path) {
    std::error_code error;
    // An examination error gives a type other than not_found and so counts as taken.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

} // namespace

bool ReferenceChoice::Key::operator<(const Key& other) const {
    if (kind != other.kind) {
        return kind < other.kind;
    }
    if (second != other.second) {
        // Text order is enough here: within one kind, second has a fixed width, ten digits or a
        // sixteen-character stamp.
        return second < other.second;
    }
    if (clash != other.clash) {
        return numberLess(clash, other.clash);
    }
    return path < other.path;
}

ReferenceChoice::ReferenceChoice(fs::path directory, std::string databaseName)
    : directory(std::move(directory)), databaseName(std::move(databaseName)) {}

std::optional<ReferenceChoice::Key> ReferenceChoice::keyOf(const fs::path& path) {
    const std::string file = path.filename().string();
    std::string_view name = file;
    if (!name.starts_with(Prefix) || !name.ends_with(Suffix) ||
        name.size() < Prefix.size() + Suffix.size()) {
        return std::nullopt;
    }
    name = name.substr(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
    // The hook's case branches, in its order: the first pattern that matches decides.
    if (name.size() > StampLength && name[name.size() - StampLength - 1] == '-' &&
        isStamp(name.substr(name.size() - StampLength))) {
        std::string_view sequence = name.substr(0, name.size() - StampLength - 1);
        // At most nine digits, so std::stoul cannot overflow and the padded number fits ten digits
        // plus the terminator: 42 becomes 0000000042.
        if (sequence.empty() || !allDigits(sequence) || sequence.size() > 9) {
            return std::nullopt;
        }
        std::array<char, 11> padded{};
        std::snprintf(padded.data(), padded.size(), "%010lu", std::stoul(std::string(sequence)));
        return Key{1, padded.data(), "0", path.string()};
    }
    if (isStamp(name)) {
        // A clash number may not start with 0, so this "0" sorts a plain stamp before its "-2"
        // sibling.
        return Key{0, std::string(name), "0", path.string()};
    }
    if (name.size() > StampLength && isStamp(name.substr(0, StampLength)) &&
        name[StampLength] == '-') {
        const std::string_view clash = name.substr(StampLength + 1);
        if (clash.empty() || !allDigits(clash) || clash.front() == '0') {
            return std::nullopt;
        }
        return Key{0, std::string(name.substr(0, StampLength)), std::string(clash), path.string()};
    }
    return std::nullopt;
}

std::vector<fs::path> ReferenceChoice::snapshots() const {
    std::vector<Key> keys;
    std::error_code error;
    // A directory that cannot be opened gives an empty list; an error midway ends the loop, and
    // the entries read so far are used.
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& path = entry->path();
        // Kept apart from error, so that one file that cannot be examined is skipped without
        // ending the listing.
        std::error_code statusError;
        if (!fs::is_regular_file(fs::symlink_status(path, statusError))) {
            continue;
        }
        if (std::optional<Key> key = keyOf(path)) {
            keys.push_back(std::move(*key));
        }
    }
    std::sort(keys.begin(), keys.end());
    std::vector<fs::path> paths;
    paths.reserve(keys.size());
    for (const Key& key : keys) {
        paths.emplace_back(key.path);
    }
    return paths;
}

std::optional<fs::path> ReferenceChoice::choose(const std::optional<fs::path>& named) const {
    // Returned without a look at the disk, so a name that does not exist is not replaced by
    // another file here.
    if (named) {
        return named;
    }
    const fs::path database = directory / databaseName;
    if (isTaken(database)) {
        return database;
    }
    std::vector<fs::path> all = snapshots();
    if (all.empty()) {
        return std::nullopt;
    }
    return all.back();
}

} // namespace check

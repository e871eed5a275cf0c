#pragma once

#include <array>
#include <string_view>

namespace db {

// The files SQLite keeps beside a database, named after it with a suffix.
inline constexpr std::array<std::string_view, 3> CompanionSuffixes{"-journal", "-wal", "-shm"};

// The name without its companion suffix; the name itself when it has none.
inline std::string_view withoutCompanionSuffix(std::string_view name) {
    for (const std::string_view suffix : CompanionSuffixes) {
        if (name.ends_with(suffix)) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return name;
}

} // namespace db

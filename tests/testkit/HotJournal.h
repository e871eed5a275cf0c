#pragma once

#include <filesystem>

namespace testkit {

// Makes a database at `database` whose writer is killed in the middle of a transaction that has
// already spilled into the file: beside it stays a hot rollback journal, one that SQLite applies
// to whatever file it next opens at that path. Throws std::runtime_error when that fails.
void leaveHotJournal(const std::filesystem::path& database);

} // namespace testkit

#include "testkit/HotJournal.h"

#include <SQLiteCpp/Database.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>

namespace testkit {
namespace {

[[noreturn]] void writeAndDie(const std::filesystem::path& database) {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE LatestHistorizingData(root INTEGER, ep INTEGER, idx INTEGER, "
            "data REAL, PRIMARY KEY (root, ep, idx))");
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO LatestHistorizingData SELECT 7, i, 0, -1 FROM n");
    // A cache this small spills into the file within the transaction, so the journal is synced
    // with its page count: SQLite applies it rather than discarding it as never committed to.
    db.exec("PRAGMA cache_size=2");
    db.exec("BEGIN");
    db.exec("UPDATE LatestHistorizingData SET data = 1e9");
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
}

} // namespace

void leaveHotJournal(const std::filesystem::path& database) {
    const pid_t writer = ::fork();
    if (writer < 0) {
        throw std::runtime_error("fork failed");
    }
    if (writer == 0) {
        try {
            writeAndDie(database);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    if (::waitpid(writer, &status, 0) != writer || !WIFSIGNALED(status)) {
        throw std::runtime_error("the writer of " + database.string() + " was not killed");
    }
    const std::filesystem::path journal = database.string() + "-journal";
    if (!std::filesystem::exists(journal) || std::filesystem::file_size(journal) == 0) {
        throw std::runtime_error("no journal left beside " + database.string());
    }
}

} // namespace testkit

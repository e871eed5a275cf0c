/*
 * Prepares one insert in the constructor and runs it again for each record: reset, bind four
 * values, step. The connection handle is borrowed, so the database must outlive this object. A
 * status other than the expected one is thrown as an exception.
 */
#include "db/InsertStatement.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace db {

void InsertStatement::Finalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

InsertStatement::InsertStatement(SQLite::Database& database, const std::string& sql)
    : db(database.getHandle()) {
    sqlite3_stmt* prepared = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr));
    statement.reset(prepared);
}

bool InsertStatement::insert(const PersistenceData& record) {
    sqlite3_stmt* raw = statement.get();
    sqlite3_reset(raw);
    check(sqlite3_bind_int64(raw, 1, record.root));
    check(sqlite3_bind_int64(raw, 2, record.ep));
    check(sqlite3_bind_int64(raw, 3, record.idx));
    check(sqlite3_bind_double(raw, 4, record.data));
    const int status = sqlite3_step(raw);
    if (status != SQLITE_DONE) {
        throw SQLite::Exception(db, status);
    }
    // An insert that a conflict clause skips also ends in SQLITE_DONE, so only the change count
    // tells it from a stored row.
    return sqlite3_changes(db) != 0;
}

void InsertStatement::check(int status) const {
    if (status != SQLITE_OK) {
        throw SQLite::Exception(db, status);
    }
}

} // namespace db

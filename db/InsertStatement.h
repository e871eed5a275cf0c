#pragma once

#include "db/PersistenceData.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {
class Database;
}

namespace db {

// The data table's insert, bound and stepped through SQLite's own calls: at a hundred thousand
// rows the wrapper's checks per call cost more than the inserts. Failures throw SQLite::Exception
// with SQLite's message, as the wrapper does.
class InsertStatement {
public:
    InsertStatement(SQLite::Database& database, const std::string& sql);

    // Whether the row changed the table.
    bool insert(const PersistenceData& record);

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };

    void check(int status) const;

    sqlite3* db;
    std::unique_ptr<sqlite3_stmt, Finalize> statement;
};

} // namespace db

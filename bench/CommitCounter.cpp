/*
 * Registers an SQLite auto-extension once per process; it hooks the commits of each connection
 * opened afterwards, and the hook adds one to a shared atomic counter.
 */
#include "CommitCounter.h"

#include <sqlite3.h>

std::atomic<std::uint64_t> CommitCounter::count{0};

void CommitCounter::install() {
    using EntryPoint = void (*)();
    static const bool installed = [] {
        sqlite3_auto_extension(reinterpret_cast<EntryPoint>(&CommitCounter::onOpen));
        return true;
    }();
    (void)installed;
}

int CommitCounter::onOpen(void* connection, char**, const void*) {
    sqlite3_commit_hook(static_cast<sqlite3*>(connection), &CommitCounter::onCommit, nullptr);
    return SQLITE_OK;
}

int CommitCounter::onCommit(void*) {
    ++count;
    return 0; // let the commit go ahead
}

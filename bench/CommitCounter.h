#pragma once

#include <atomic>
#include <cstdint>

// Counts the transactions committed on every SQLite connection the process opens from now on,
// so a benchmark can tell how many transactions a write took without reaching into the store.
class CommitCounter {
public:
    static void install();
    static std::uint64_t commits() { return count.load(); }

private:
    static int onOpen(void* connection, char** error, const void* api);
    static int onCommit(void* context);

    static std::atomic<std::uint64_t> count;
};

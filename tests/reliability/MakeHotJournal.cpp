// make-hot-journal DATABASE
//
// Started in a sandbox's setup: leaves DATABASE with the hot journal of a writer killed in the
// middle of a transaction (testkit::leaveHotJournal). Exits with 0 when the journal is there.

#include "testkit/HotJournal.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-hot-journal DATABASE\n";
        return 2;
    }
    try {
        testkit::leaveHotJournal(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "make-hot-journal: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

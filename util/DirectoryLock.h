#pragma once

#include "util/DurableDirectory.h"

#include <chrono>

namespace util {

// An exclusive flock on a directory's own descriptor, held as long as this object holds the
// directory: closing the descriptor releases it.
class DirectoryLock {
public:
    enum class State { Held, Busy, Unavailable };

    // Waits up to timeout while another holder has it (Busy after that). Where the file system
    // has no locks (ENOLCK and the like) the state is Unavailable and the directory still serves.
    DirectoryLock(DurableDirectory directory, std::chrono::milliseconds timeout);

    State state() const { return taken; }
    const DurableDirectory& directory() const { return locked; }

private:
    DurableDirectory locked;
    State taken;
};

} // namespace util

#pragma once

#include "sim/ListenAddress.h"

#include <cstdint>
#include <vector>

namespace sim {

// A TCP port that accepts connections and never says a word on them.
class HangListener {
public:
    // Throws std::runtime_error when the port cannot be bound.
    explicit HangListener(std::uint16_t port, const ListenAddress& where = ListenAddress());
    ~HangListener();
    HangListener(const HangListener&) = delete;
    HangListener& operator=(const HangListener&) = delete;

    // Accepts whatever is waiting, waiting at most timeoutMs for the first one.
    void acceptPending(int timeoutMs);

private:
    int listener = -1;
    std::vector<int> accepted;
};

} // namespace sim

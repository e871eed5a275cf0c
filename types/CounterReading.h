#pragma once

#include <optional>
#include <string_view>

namespace types {

// One counter on its way from the Read to the filing: the browse path the device listed it
// under and the value read for it, or none.
struct CounterReading {
    // Points into the device's Lookup answer: valid while the index that made it lives.
    std::string_view path;
    std::optional<double> value;
};

} // namespace types

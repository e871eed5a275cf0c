#pragma once

// The heap block behind a GUID or string NodeId; for the NodeId sources only.

#include "types/NodeId.h"

#include <memory>
#include <utility>

namespace types {

// One allocation, as make_shared makes it. The block holds its own handle, which keeps it alive
// until the NodeId lets go of it; a caller's copy of the handle keeps it alive longer.
template <typename T> struct NodeId::Storage {
    explicit Storage(T value) : value(std::move(value)) {}

    static Storage* make(T value) {
        auto block = std::make_shared<Storage>(std::move(value));
        block->handle = std::shared_ptr<T>(block, &block->value);
        return block.get();
    }

    static void release(Storage* block) {
        // Moved out first: the block may be destroyed with it.
        const std::shared_ptr<T> last = std::move(block->handle);
    }

    T value;
    std::shared_ptr<T> handle;
};

} // namespace types

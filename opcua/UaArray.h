#pragma once

#include "opcua/TypeOf.h"

#include <cstddef>
#include <span>
#include <utility>

// Owns an array the library allocated (for example a method's output arguments) and deletes it
// through the library, with T's own descriptor, when it goes out of scope.
template <UaType T> class UaArray {
public:
    UaArray() = default;
    // data may be null or the library's empty-array sentinel when size is 0.
    UaArray(T* data, std::size_t size) : data(data), count(size) {}
    ~UaArray() { UA_Array_delete(data, count, &typeOf<T>()); }

    UaArray(UaArray&& other) noexcept
        : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)) {}
    UaArray& operator=(UaArray&& other) noexcept {
        UaArray taken(std::move(other));
        std::swap(data, taken.data);
        std::swap(count, taken.count);
        return *this;
    }
    UaArray(const UaArray&) = delete;
    UaArray& operator=(const UaArray&) = delete;

    // Never the sentinel: an empty array gives an empty span.
    std::span<T> items() { return count == 0 ? std::span<T>() : std::span<T>(data, count); }
    std::span<const T> items() const {
        return count == 0 ? std::span<const T>() : std::span<const T>(data, count);
    }
    std::size_t size() const { return count; }

private:
    T* data = nullptr;
    std::size_t count = 0;
};

#pragma once

#include "ua/TypeOf.h"

#include <cstddef>
#include <span>
#include <utility>

namespace ua {

// Owns an array the library allocated (for example a method's output arguments) and deletes it
// through the library, with T's own descriptor, when it goes out of scope.
template <Type T> class Array {
public:
    Array() = default;
    // data may be null or the library's empty-array sentinel when size is 0.
    Array(T* data, std::size_t size) : data(data), count(size) {}
    ~Array() { UA_Array_delete(data, count, &typeOf<T>()); }

    Array(Array&& other) noexcept
        : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)) {}
    Array& operator=(Array&& other) noexcept {
        Array taken(std::move(other));
        std::swap(data, taken.data);
        std::swap(count, taken.count);
        return *this;
    }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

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

} // namespace ua

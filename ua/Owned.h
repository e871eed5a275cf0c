#pragma once

#include "ua/TypeOf.h"

namespace ua {

// Owns one library value of type T and clears it through the library, with T's own descriptor,
// when it goes out of scope. Whatever the value holds at that moment is released with it, so a
// borrowed UA_NodeId or UA_String must never be left inside.
template <Type T> class Owned {
public:
    Owned() { UA_init(&value, &typeOf<T>()); }
    // Takes over a value the library handed out (a service response, a decoded structure); the
    // source is left empty, so clearing it as well does no harm.
    explicit Owned(T&& taken) : value(taken) { UA_init(&taken, &typeOf<T>()); }
    ~Owned() { UA_clear(&value, &typeOf<T>()); }

    Owned(Owned&& other) noexcept : value(other.value) { UA_init(&other.value, &typeOf<T>()); }
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            UA_clear(&value, &typeOf<T>());
            value = other.value;
            UA_init(&other.value, &typeOf<T>());
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    T* get() { return &value; }
    const T* get() const { return &value; }
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }

private:
    T value;
};

} // namespace ua

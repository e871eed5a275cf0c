#pragma once

#include <open62541/types.h>

// Owns one library value of type T (described by type) and clears it through the library when it
// goes out of scope. Whatever the value holds at that moment is released with it, so a borrowed
// UA_NodeId must never be left inside.
template <typename T> class UaOwned {
public:
    explicit UaOwned(const UA_DataType& type) : type(type) { UA_init(&value, &type); }
    // Takes over a value the library handed out (a service response, a decoded structure).
    UaOwned(const UA_DataType& type, const T& taken) : type(type), value(taken) {}
    ~UaOwned() { UA_clear(&value, &type); }

    UaOwned(const UaOwned&) = delete;
    UaOwned& operator=(const UaOwned&) = delete;

    T* get() { return &value; }
    const T* get() const { return &value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }

private:
    const UA_DataType& type;
    T value;
};

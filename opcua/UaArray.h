#pragma once

#include <open62541/types.h>

#include <cstddef>

// Owns an array the library allocated (for example a method's output arguments) and deletes it
// through the library when it goes out of scope.
class UaArray {
public:
    UaArray(void* data, std::size_t size, const UA_DataType& type)
        : data(data), size(size), type(type) {}
    ~UaArray() { UA_Array_delete(data, size, &type); }

    UaArray(const UaArray&) = delete;
    UaArray& operator=(const UaArray&) = delete;

private:
    void* data;
    std::size_t size;
    const UA_DataType& type;
};

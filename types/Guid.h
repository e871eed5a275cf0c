#pragma once

#include <open62541/types.h>

#include <cstdint>
#include <string>

namespace types {

// A 16-byte GUID as OPC UA uses it, plus whether it came from well-formed input.
class Guid {
public:
    static const Guid Null;

    Guid(const UA_Guid& guid);
    explicit Guid(const std::string& text);
    // A copy is always valid, whatever the source; assignment keeps the source's flag.
    Guid(const Guid& other);
    Guid& operator=(const Guid& other);

    UA_Guid toUaGuid() const;
    operator UA_Guid() const;

    bool isValid() const { return valid; }
    bool isNull() const;

    const std::uint32_t& getData1() const { return data1; }
    const std::uint16_t& getData2() const { return data2; }
    const std::uint16_t& getData3() const { return data3; }
    const std::uint8_t* getData4() const { return data4; }

    std::string toString() const;
    operator std::string() const;

    bool operator==(const Guid& other) const;
    bool operator!=(const Guid& other) const;
    bool operator<(const Guid& other) const;
    bool operator<=(const Guid& other) const;
    bool operator>(const Guid& other) const;
    bool operator>=(const Guid& other) const;

private:
    constexpr Guid() = default;

    int compare(const Guid& other) const;

    bool valid = true;
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};

} // namespace types

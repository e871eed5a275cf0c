/*
 * Converts GUIDs between the OPC UA structure, their text form and this class, and orders them.
 * The relational operators and isNull() rest on compare(), which looks at the four data parts and
 * not at the validity flag.
 */
#include "types/Guid.h"

#include <cstdio>
#include <cstring>

namespace types {

// Initialised at compile time, so static objects in other source files can use it whatever order
// they are built in.
constinit const Guid Guid::Null;

Guid::Guid(const UA_Guid& guid) : data1(guid.data1), data2(guid.data2), data3(guid.data3) {
    std::memcpy(data4, guid.data4, sizeof data4);
}

Guid::Guid(const std::string& text) : valid(false) {
    const int converted = std::sscanf(
        text.c_str(), "%08x-%04hx-%04hx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx", &data1,
        &data2, &data3, &data4[0], &data4[1], &data4[2], &data4[3], &data4[4], &data4[5], &data4[6],
        &data4[7]);
    // The format has 3 leading numbers and 8 single bytes, 11 in all. With fewer converted the
    // object is invalid, and the parts not reached keep their zeros.
    valid = converted == 11;
}

Guid::Guid(const Guid& other) : data1(other.data1), data2(other.data2), data3(other.data3) {
    std::memcpy(data4, other.data4, sizeof data4);
}

Guid& Guid::operator=(const Guid& other) {
    if (this != &other) {
        valid = other.valid;
        data1 = other.data1;
        data2 = other.data2;
        data3 = other.data3;
        std::memcpy(data4, other.data4, sizeof data4);
    }
    return *this;
}

UA_Guid Guid::toUaGuid() const {
    UA_Guid guid;
    guid.data1 = data1;
    guid.data2 = data2;
    guid.data3 = data3;
    std::memcpy(guid.data4, data4, sizeof guid.data4);
    return guid;
}

Guid::operator UA_Guid() const {
    return toUaGuid();
}

bool Guid::isNull() const {
    // Only the parts count: text that yields no number at all gives an invalid Guid that is also
    // null.
    return *this == Null;
}

std::string Guid::toString() const {
    // 8+4+4+4+12 digits and 4 hyphens make 36 characters, plus the terminating zero.
    char buffer[37];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1,
                  static_cast<unsigned int>(data2), static_cast<unsigned int>(data3),
                  static_cast<unsigned int>(data4[0]), static_cast<unsigned int>(data4[1]),
                  static_cast<unsigned int>(data4[2]), static_cast<unsigned int>(data4[3]),
                  static_cast<unsigned int>(data4[4]), static_cast<unsigned int>(data4[5]),
                  static_cast<unsigned int>(data4[6]), static_cast<unsigned int>(data4[7]));
    return std::string(buffer, 36);
}

Guid::operator std::string() const {
    return toString();
}

// Negative, zero or positive like memcmp, parts compared as unsigned numbers in order.
int Guid::compare(const Guid& other) const {
    // Compared rather than subtracted, because the difference of two 32-bit unsigned values may
    // not fit an int.
    if (data1 != other.data1) {
        return data1 < other.data1 ? -1 : 1;
    }
    if (data2 != other.data2) {
        return data2 < other.data2 ? -1 : 1;
    }
    if (data3 != other.data3) {
        return data3 < other.data3 ? -1 : 1;
    }
    // memcmp compares the bytes as unsigned and supplies the sign of the result.
    return std::memcmp(data4, other.data4, sizeof data4);
}

bool Guid::operator==(const Guid& other) const {
    return compare(other) == 0;
}
bool Guid::operator!=(const Guid& other) const {
    return !(*this == other);
}
bool Guid::operator<(const Guid& other) const {
    return compare(other) < 0;
}
bool Guid::operator<=(const Guid& other) const {
    return *this == other || *this < other;
}
bool Guid::operator>(const Guid& other) const {
    return compare(other) > 0;
}
bool Guid::operator>=(const Guid& other) const {
    return *this == other || *this > other;
}

} // namespace types

#pragma once

#include <open62541/types.h>

#include <string>
#include <string_view>

namespace ua {

// Strings in and out of the library, and the shapes of a variant. Every string crosses here, so a
// null data pointer with a non-zero length has one answer everywhere: std::logic_error.
class OpcUaUtil {
public:
    OpcUaUtil() = default;
    virtual ~OpcUaUtil() = default;

    // All bytes of text, zero bytes included. Throws std::logic_error for a null data pointer
    // with a non-zero length.
    static std::string toString(const UA_String& text);
    // The same bytes without a copy; valid while text lives unchanged.
    static std::string_view toStringView(const UA_String& text);
    // The bytes of text for a request; valid while text lives unchanged, never to be cleared.
    static UA_String borrow(std::string_view text);

    // A certificate or key file's bytes that are PEM, not DER.
    static bool isPem(std::string_view bytes);
    // The bytes as the library's mbedtls reads a certificate or key: PEM only with a NUL counted
    // in its length, DER as it is.
    static std::string forMbedtls(std::string bytes);

    // The shapes of a variant, told apart by comparing pointers for equality only: the library's
    // empty-array sentinel points into no array, so ordering data against it is undefined.
    // One value, as the library's UA_Variant_isScalar has it.
    static bool isScalar(const UA_Variant& value);
    // An array of some type; of length 0 when data is null or the sentinel.
    static bool isArray(const UA_Variant& value);
};

} // namespace ua

/*
 * Checks how two custom data types, a lookup entry (node id and browse path) and a tag, look in
 * the binary encoding and come back from it. Values are encoded and compared with bytes written by
 * hand, then decoded and compared with the source. One table of entries feeds the round-trip,
 * truncation and array tests; entries built from it borrow its memory, so the table must outlive
 * them and only decoded values are cleared. The Variant tests also need the custom type array,
 * through which the decoder finds the types again.
 */
#include "model/DeviceTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const void* value, const UA_DataType& type) {
    // A null buffer makes the library allocate the output, which is why it is copied and then
    // cleared here.
    UA_ByteString buffer = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(value, &type, &buffer), UA_STATUSCODE_GOOD);
    Bytes bytes(buffer.data, buffer.data + buffer.length);
    UA_ByteString_clear(&buffer);
    return bytes;
}

// Decodes into *out (which the caller clears) and requires every byte to be consumed.
UA_StatusCode decode(const Bytes& bytes, void* out, const UA_DataType& type,
                     const UA_DataTypeArray* customTypes) {
    // The buffer only borrows the vector's memory, so it must not be cleared.
    UA_ByteString buffer{bytes.size(), const_cast<UA_Byte*>(bytes.data())};
    // Null custom types are enough when the type is passed in directly; a Variant holding a custom
    // type needs the array.
    UA_DecodeBinaryOptions options{customTypes};
    return UA_decodeBinary(&buffer, out, &type, &options);
}

// The cast to unsigned keeps the bit pattern: 5 gives 05 00 00 00, and -1, the length of a null
// string, gives FF FF FF FF.
Bytes littleEndian32(std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct EntryCase {
    std::string name;
    UA_NodeId nodeId;
    // Tells a null path from an empty one; path must be empty when this is set.
    bool nullPath;
    std::string path;
    Bytes nodeIdWire; // the binary NodeId as the wire carries it
};

// Starts with 26 characters and adds 45 at a time, 1555 times, ending at 70001: too long for a
// 16-bit length.
std::string longPath() {
    std::string path = "Device/Modules/Module99999";
    while (path.size() < 70000) {
        path += "/Measurements/IG2/I4/Energies/Base/WQ_SuppInd";
    }
    return path;
}

// The first byte of each expected id selects its form. Id 300 is 0x012C and fits the short form
// with a one-byte namespace and two-byte id (2C 01); 0x12345678 needs the form with a two-byte
// namespace and four-byte id. String ids carry a length before their text.
std::vector<EntryCase> entryCases() {
    return {
        {"NumericId",
         UA_NODEID_NUMERIC(2, 7),
         false,
         "Device/Measurements/IG1/Energies/Base/WP",
         {0x01, 0x02, 0x07, 0x00}},
        {"LargeNumericId",
         UA_NODEID_NUMERIC(2, 0x12345678),
         false,
         "a",
         {0x02, 0x02, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {"StringIdNullPath", UA_NODEID_STRING(2, const_cast<char*>("Cnt.1")), true, "",
         concat({{0x03, 0x02, 0x00}, littleEndian32(5), textBytes("Cnt.1")})},
        {"StringIdEmptyPath", UA_NODEID_STRING(3, const_cast<char*>("x")), false, "",
         concat({{0x03, 0x03, 0x00}, littleEndian32(1), textBytes("x")})},
        {"NumericIdLongPath",
         UA_NODEID_NUMERIC(2, 300),
         false,
         longPath(),
         {0x01, 0x02, 0x2C, 0x01}},
    };
}

UA_LookupEntry makeEntry(const EntryCase& c) {
    UA_LookupEntry entry;
    entry.nodeId = c.nodeId; // borrowed: never cleared
    entry.browsePath =
        c.nullPath ? UA_STRING_NULL
                   : UA_String{c.path.size(),
                               reinterpret_cast<UA_Byte*>(const_cast<char*>(c.path.data()))};
    // The library writes length 0 only for this marker; a zero length with another pointer would
    // go out as -1, like a null string.
    if (!c.nullPath && c.path.empty()) {
        entry.browsePath.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    }
    return entry;
}

TEST(DeviceTypesTest, LookupEntryWireFormatAndRoundTrip) {
    for (const auto& c : entryCases()) {
        SCOPED_TRACE(c.name);
        UA_LookupEntry entry = makeEntry(c);
        Bytes wire = encode(&entry, model::device_types::lookupEntry());

        // The fields follow each other with nothing between them. StringIdNullPath takes 3 + 4 + 5
        // bytes for the id and 4 for the length -1, 16 in all.
        Bytes expected =
            concat({c.nodeIdWire,
                    littleEndian32(c.nullPath ? -1 : static_cast<std::int32_t>(c.path.size())),
                    textBytes(c.path)});
        EXPECT_EQ(wire, expected);

        UA_LookupEntry decoded;
        ASSERT_EQ(decode(wire, &decoded, model::device_types::lookupEntry(), nullptr),
                  UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_NodeId_equal(&decoded.nodeId, &c.nodeId));
        // Null and empty must stay distinct after decoding, which the text comparison below cannot
        // show.
        EXPECT_EQ(decoded.browsePath.data == nullptr, c.nullPath);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.browsePath.data),
                              decoded.browsePath.length),
                  c.path);
        // The decoded entry owns its strings, unlike the one built from the table.
        UA_clear(&decoded, &model::device_types::lookupEntry());
    }
}

TEST(DeviceTypesTest, TagIsFourLittleEndianBytesAndRoundTrips) {
    const std::vector<std::pair<UA_UInt32, Bytes>> cases = {
        {1, {0x01, 0x00, 0x00, 0x00}},
        {0x01020304, {0x04, 0x03, 0x02, 0x01}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [value, expected] : cases) {
        UA_Tag tag{value};
        EXPECT_EQ(encode(&tag, model::device_types::tag()), expected);
        UA_Tag decoded{0};
        ASSERT_EQ(decode(expected, &decoded, model::device_types::tag(), nullptr),
                  UA_STATUSCODE_GOOD);
        EXPECT_EQ(decoded.value, value);
    }
}

TEST(DeviceTypesTest, TruncatedInputIsRejected) {
    // Kept in a variable because the entry points into it.
    const auto cases = entryCases();
    UA_LookupEntry entry = makeEntry(cases.front());
    Bytes wire = encode(&entry, model::device_types::lookupEntry());
    // Stops one byte short of the full encoding, so each proper prefix is tried, the empty one
    // included. A failed decode leaves nothing to clear.
    for (std::size_t length = 0; length < wire.size(); ++length) {
        SCOPED_TRACE(length);
        UA_LookupEntry decoded;
        Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(decode(cut, &decoded, model::device_types::lookupEntry(), nullptr),
                  UA_STATUSCODE_GOOD);
    }
}

// In a Variant the Tag travels as an ExtensionObject under its encoding id ns=2;i=5001.
TEST(DeviceTypesTest, TagInVariantCarriesDeviceEncodingId) {
    UA_Tag tag{1};
    UA_Variant variant;
    // The variant points at the local tag without copying it, so it must not be cleared.
    UA_Variant_setScalar(&variant, &tag, &model::device_types::tag());
    Bytes wire = encode(&variant, UA_TYPES[UA_TYPES_VARIANT]);
    // 0x16 marks an ExtensionObject; 89 13 is 0x1389, or 5001; the next 0x01 announces a binary
    // body, here 4 bytes long.
    Bytes expected = concat(
        {{0x16}, {0x01, 0x02, 0x89, 0x13}, {0x01}, littleEndian32(4), {0x01, 0x00, 0x00, 0x00}});
    EXPECT_EQ(wire, expected);

    UA_Variant decoded;
    ASSERT_EQ(
        decode(wire, &decoded, UA_TYPES[UA_TYPES_VARIANT], model::device_types::customTypes()),
        UA_STATUSCODE_GOOD);
    ASSERT_EQ(decoded.type, &model::device_types::tag());
    EXPECT_EQ(static_cast<UA_Tag*>(decoded.data)->value, 1u);
    // Needed before the variable is used again, since decoding overwrites it without freeing.
    UA_Variant_clear(&decoded);

    // Without the custom types the value stays an undecoded ExtensionObject.
    ASSERT_EQ(decode(wire, &decoded, UA_TYPES[UA_TYPES_VARIANT], nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(decoded.type, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    UA_Variant_clear(&decoded);
}

TEST(DeviceTypesTest, LookupEntryArrayDecodesThroughCustomTypes) {
    std::vector<UA_LookupEntry> entries;
    const auto cases = entryCases();
    for (const auto& c : cases) {
        entries.push_back(makeEntry(c));
    }
    UA_Variant variant;
    // Borrows the vector's storage, so entries must not grow until the encoding is done.
    UA_Variant_setArray(&variant, entries.data(), entries.size(),
                        &model::device_types::lookupEntry());
    Bytes wire = encode(&variant, UA_TYPES[UA_TYPES_VARIANT]);

    UA_Variant decoded;
    ASSERT_EQ(
        decode(wire, &decoded, UA_TYPES[UA_TYPES_VARIANT], model::device_types::customTypes()),
        UA_STATUSCODE_GOOD);
    ASSERT_EQ(decoded.type, &model::device_types::lookupEntry());
    ASSERT_EQ(decoded.arrayLength, cases.size());
    auto* out = static_cast<UA_LookupEntry*>(decoded.data);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(UA_NodeId_equal(&out[i].nodeId, &cases[i].nodeId)) << cases[i].name;
        // Compares lengths only, so a null and an empty path look alike here; the round-trip test
        // tells them apart.
        EXPECT_EQ(out[i].browsePath.length, cases[i].path.size()) << cases[i].name;
    }
    UA_Variant_clear(&decoded);
}

TEST(DeviceTypesTest, CustomTypesResolveByDeviceIds) {
    const UA_DataTypeArray* custom = model::device_types::customTypes();
    EXPECT_EQ(custom->next, nullptr);
    // The library must not free this array together with a configuration that uses it.
    EXPECT_FALSE(custom->cleanup);
    const UA_NodeId tagId = UA_NODEID_NUMERIC(2, 3001);
    const UA_NodeId entryId = UA_NODEID_NUMERIC(2, 3002);
    EXPECT_EQ(UA_findDataTypeWithCustom(&tagId, custom), &model::device_types::tag());
    EXPECT_EQ(UA_findDataTypeWithCustom(&entryId, custom), &model::device_types::lookupEntry());
    // The same number in another namespace must not match.
    const UA_NodeId namespaceZero = UA_NODEID_NUMERIC(0, 3001);
    EXPECT_EQ(UA_findDataTypeWithCustom(&namespaceZero, custom), nullptr);
}

} // namespace

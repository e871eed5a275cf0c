/*
 * Builds the output arguments of a Lookup call in memory and checks what
 * opcua::LookupAnswer::parse makes of them. Filler functions shape the first variant as an array
 * of entries, as extension objects or as something to be refused. Outputs owns the arguments until
 * parse takes them over, so a variant has to be filled first and can be parsed once. The index
 * that comes back is flattened into a std::map and compared with a reference, while a CapturedLog
 * shows whether an error line was written. WireOutput adds a trip through the binary encoding,
 * with whole and with damaged bytes.
 */
#include "opcua/LookupAnswer.h"
#include "opcua/Ostrel.h"
#include "testkit/CapturedLog.h"
#include "testkit/NodePathsMaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using EntryMap = std::map<types::NodeId, std::string>;

// A listed node as the device sends it; the UA_NodeId is a template copied into library memory.
struct Listed {
    UA_NodeId node;
    std::string path;
};

// No terminator follows the three bytes, so sizeof gives exactly the length of the id.
char zeroByteId[] = {'c', '\0', '7'};
UA_Byte opaqueId[] = {0x00, 0xff, 0x10};
const UA_Guid someGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// The numeric macro only supplies the namespace; type and identifier are then replaced by hand.
// UA_NODEID_STRING would measure the text with strlen and stop after "c". The id points at
// zeroByteId and owns nothing, so it has to be copied before the library may free it.
UA_NodeId stringIdWithZeroByte() {
    UA_NodeId id = UA_NODEID_NUMERIC(3, 0);
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = UA_String{sizeof zeroByteId, reinterpret_cast<UA_Byte*>(zeroByteId)};
    return id;
}

// The first byte is 0x00, so code that took the id for a C string would see an empty one.
UA_NodeId opaqueIdWithZeroByte() {
    UA_NodeId id = UA_NODEID_NUMERIC(2, 0);
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    id.identifier.byteString = UA_ByteString{sizeof opaqueId, opaqueId};
    return id;
}

// Out of order, with a duplicate of ns=2;i=20 after its first appearance.
std::vector<Listed> listedNodes() {
    return {{UA_NODEID_NUMERIC(2, 20), "Device/Measurements/IG1/Energies/Base/WP"},
            {UA_NODEID_NUMERIC(2, 10), "Device/Measurements/IG2/Energies/Base/WQ"},
            {stringIdWithZeroByte(), "Device/Modules/Module1/Measurements/IG1/Energies/Base/WS"},
            {UA_NODEID_GUID(2, someGuid), "Device/Measurements/IG3/I4/Energies/Base/WP"},
            {opaqueIdWithZeroByte(), "Device/Measurements/IG1/I1/Energies/Base/WP_Cons"},
            {UA_NODEID_NUMERIC(2, 20), "Device/Measurements/IG1/Energies/Base/WS"}};
}

// The reference for listedNodes(): six entries give five nodes, and ns=2;i=20 keeps the WP path of
// its first entry, not the WS path of its last. Explicit lengths preserve the zero bytes, and the
// literal "c\0" "7" is split because "\07" would be read as one octal escape.
EntryMap expectedMap() {
    types::Guid guid(someGuid);
    return {{types::NodeId(2, 10u), "Device/Measurements/IG2/Energies/Base/WQ"},
            {types::NodeId(2, 20u), "Device/Measurements/IG1/Energies/Base/WP"},
            {types::NodeId(2, guid), "Device/Measurements/IG3/I4/Energies/Base/WP"},
            {types::NodeId(2, std::string("\x00\xff\x10", 3), true),
             "Device/Measurements/IG1/I1/Energies/Base/WP_Cons"},
            {types::NodeId(3,
                           std::string("c\0"
                                       "7",
                                       3),
                           false),
             "Device/Modules/Module1/Measurements/IG1/Energies/Base/WS"}};
}

// Output arguments allocated through the library, as UA_Client_call hands them out.
class Outputs {
public:
    // The library zeroes the array, so each variant is empty until a filler sets it. A count of 0
    // gives a non-null marker pointer instead of an allocation.
    explicit Outputs(std::size_t count)
        : args(static_cast<UA_Variant*>(UA_Array_new(count, &UA_TYPES[UA_TYPES_VARIANT])), count) {}

    // Needs a count of at least 1, and must not be used once parse() or map() has moved the
    // arguments away.
    UA_Variant& first() { return args.items()[0]; }
    // The index over these outputs, which it takes over.
    std::optional<opcua::NodePaths> parse() { return opcua::LookupAnswer::parse(std::move(args)); }
    // A refused answer becomes an empty map, just as an accepted empty list does. Tests that must
    // tell them apart look at the log or call parse() themselves.
    EntryMap map() { return testkit::pathMap(parse().value_or(opcua::NodePaths())); }

private:
    ua::Array<UA_Variant> args;
};

const UA_DataType& entryType() {
    return model::device_types::lookupEntry();
}

// The entry must come in zeroed and gets its own copies of id and path, so the library can free it
// as a whole. A failing ASSERT leaves only this function; the caller carries on.
void fillEntry(UA_LookupEntry& entry, const Listed& listed) {
    ASSERT_EQ(UA_NodeId_copy(&listed.node, &entry.nodeId), UA_STATUSCODE_GOOD);
    entry.browsePath = UA_String_fromChars(listed.path.c_str());
}

// The variant takes over the array. For an empty list UA_Array_new returns its non-null marker,
// which makes the variant an array of length 0 rather than an empty variant.
void setEntryArray(UA_Variant& value, const std::vector<Listed>& listed) {
    auto* array = static_cast<UA_LookupEntry*>(UA_Array_new(listed.size(), &entryType()));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        fillEntry(array[i], listed[i]);
    }
    UA_Variant_setArray(&value, array, listed.size(), &entryType());
}

// The content stays with the caller. The type id names the binary encoding, by which a decoder
// finds the type. The body must be empty on entry, because only then does UA_encodeBinary allocate
// the buffer that the object will own.
void encodeInto(UA_ExtensionObject& object, const void* content, const UA_DataType& type) {
    object.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    ASSERT_EQ(UA_NodeId_copy(&type.binaryEncodingId, &object.content.encoded.typeId),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_encodeBinary(content, &type, &object.content.encoded.body), UA_STATUSCODE_GOOD);
}

enum class Wrap { Decoded, Encoded, Alternating };

// A decoded object takes over the entry itself, so it must not be deleted here. An encoded one
// holds only bytes, so the temporary entry has to be.
void wrapEntry(UA_ExtensionObject& object, const Listed& listed, bool decoded) {
    auto* entry = static_cast<UA_LookupEntry*>(UA_new(&entryType()));
    fillEntry(*entry, listed);
    if (decoded) {
        UA_ExtensionObject_setValue(&object, entry, &entryType());
        return;
    }
    encodeInto(object, entry, entryType());
    UA_delete(entry, &entryType());
}

void setObjectArray(UA_Variant& value, const std::vector<Listed>& listed, Wrap wrap) {
    const auto& objectType = UA_TYPES[UA_TYPES_EXTENSIONOBJECT];
    auto* objects = static_cast<UA_ExtensionObject*>(UA_Array_new(listed.size(), &objectType));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // With six entries, Alternating decodes 0, 2 and 4 and encodes 1, 3 and 5. The first entry
        // of ns=2;i=20 (position 0) and its duplicate (position 5) thus arrive in different forms.
        const bool decoded = wrap == Wrap::Decoded || (wrap == Wrap::Alternating && i % 2 == 0);
        wrapEntry(objects[i], listed[i], decoded);
    }
    UA_Variant_setArray(&value, objects, listed.size(), &objectType);
}

struct ShapeCase {
    std::string name;
    // Receives an empty variant and must leave it owning whatever is put in; the list may be
    // ignored.
    std::function<void(UA_Variant&, const std::vector<Listed>&)> fill;
};

std::vector<ShapeCase> acceptedShapes() {
    return {
        {"EntryArray", setEntryArray},
        {"DecodedObjects",
         [](UA_Variant& v, const auto& l) { setObjectArray(v, l, Wrap::Decoded); }},
        {"EncodedObjects",
         [](UA_Variant& v, const auto& l) { setObjectArray(v, l, Wrap::Encoded); }},
        {"MixedObjects",
         [](UA_Variant& v, const auto& l) { setObjectArray(v, l, Wrap::Alternating); }},
    };
}

TEST(LookupOutputTest, AcceptedShapesGiveOrderedMapFirstEntryWinning) {
    for (const auto& shape : acceptedShapes()) {
        SCOPED_TRACE(shape.name);
        Outputs outputs(1);
        shape.fill(outputs.first(), listedNodes());
        const testkit::CapturedLog log;
        const EntryMap map = outputs.map();
        EXPECT_EQ(log.str(), "");
        EXPECT_EQ(map, expectedMap());
        ASSERT_FALSE(map.empty());
        // This node comes second in the answer, so finding it in front shows that the map is
        // ordered by node id and not by arrival.
        EXPECT_EQ(map.begin()->first, types::NodeId(2, 10u));
    }
}

TEST(LookupOutputTest, EmptyArraysGiveEmptyMapWithoutLine) {
    for (const auto& shape : acceptedShapes()) {
        SCOPED_TRACE(shape.name);
        Outputs outputs(1);
        shape.fill(outputs.first(), {});
        const testkit::CapturedLog log;
        EXPECT_TRUE(outputs.map().empty());
        // The silent log is what proves acceptance, since map() would be empty for a refused
        // answer too.
        EXPECT_EQ(log.str(), "");
    }
}

TEST(LookupOutputTest, OnlyTheFirstOutputArgumentCounts) {
    // The second variant stays empty. An empty variant in first place is refused, so a full map
    // here shows that the second one is not judged.
    Outputs outputs(2);
    setEntryArray(outputs.first(), listedNodes());
    EXPECT_EQ(outputs.map(), expectedMap());
}

// Shuffled answers of every shape: whatever the order, each node keeps the path of its first entry.
TEST(LookupOutputTest, ShuffledAnswersKeepTheFirstEntryOfEachNode) {
    std::vector<Listed> listed = listedNodes();
    // Six entries become ten over the same five nodes. Before shuffling, ns=2;i=20 stands at
    // positions 0, 5 and 6.
    for (std::size_t i = 0; i < 4; ++i) {
        listed.push_back({listed[i].node, listed[i].path + "/Again"});
    }
    // The fixed seed repeats the same rounds on each run, so a round named in a failure can be
    // reproduced.
    std::mt19937 random(20240602);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(listed.begin(), listed.end(), random);
        EntryMap expected;
        for (const Listed& entry : listed) {
            // emplace leaves an existing key alone, so the reference also keeps the first path in
            // shuffled order.
            expected.emplace(types::NodeId(entry.node), entry.path);
        }
        for (const auto& shape : acceptedShapes()) {
            SCOPED_TRACE(shape.name + ", round " + std::to_string(round));
            Outputs outputs(1);
            shape.fill(outputs.first(), listed);
            const auto index = outputs.parse();
            ASSERT_TRUE(index.has_value());
            // Checked apart from the map, which would swallow a node that the index held twice.
            EXPECT_EQ(index->size(), expected.size());
            EXPECT_EQ(testkit::pathMap(*index), expected);
        }
    }
}

// The index alone keeps the answer, and the entries it decoded itself, for as long as it lives.
TEST(LookupOutputTest, IndexOutlivesTheCallersHoldOfTheAnswer) {
    for (const auto& shape : acceptedShapes()) {
        SCOPED_TRACE(shape.name);
        opcua::NodePaths kept;
        {
            // Outputs and the moved-from index are gone at the end of this block, before kept is
            // read. An id or path still pointing into memory they owned would dangle.
            Outputs outputs(1);
            shape.fill(outputs.first(), listedNodes());
            auto index = outputs.parse();
            ASSERT_TRUE(index.has_value());
            kept = std::move(*index);
        }
        EXPECT_EQ(testkit::pathMap(kept), expectedMap());
    }
}

// Has the right type but is no array. The list must not be empty.
void setScalarEntry(UA_Variant& value, const std::vector<Listed>& listed) {
    auto* entry = static_cast<UA_LookupEntry*>(UA_new(&entryType()));
    fillEntry(*entry, listed.front());
    UA_Variant_setScalar(&value, entry, &entryType());
}

void setStringScalar(UA_Variant& value, const std::vector<Listed>&) {
    // UA_STRING only points at the literal, so the variant is given a copy that it can free. The
    // cast suits the macro's char* parameter; nothing writes through it.
    UA_String text = UA_STRING(const_cast<char*>("Device/Measurements/IG1/Energies/Base/WP"));
    UA_Variant_setScalarCopy(&value, &text, &UA_TYPES[UA_TYPES_STRING]);
}

void setStringArray(UA_Variant& value, const std::vector<Listed>& listed) {
    auto* texts = static_cast<UA_String*>(UA_Array_new(2, &UA_TYPES[UA_TYPES_STRING]));
    texts[0] = UA_String_fromChars(listed[0].path.c_str());
    texts[1] = UA_String_fromChars(listed[1].path.c_str());
    UA_Variant_setArray(&value, texts, 2, &UA_TYPES[UA_TYPES_STRING]);
}

// There is no element that could be wrong, so its refusal shows that the element type counts even
// at length 0.
void setEmptyStringArray(UA_Variant& value, const std::vector<Listed>&) {
    UA_Variant_setArray(&value, UA_Array_new(0, &UA_TYPES[UA_TYPES_STRING]), 0,
                        &UA_TYPES[UA_TYPES_STRING]);
}

// An entry array whose last element carries a tag instead of an entry.
void setObjectsWithTag(UA_Variant& value, const std::vector<Listed>& listed, bool decoded) {
    setObjectArray(value, listed, Wrap::Decoded);
    auto& last = static_cast<UA_ExtensionObject*>(value.data)[value.arrayLength - 1];
    // Frees the entry placed there and zeroes the object. Otherwise the entry would leak, and
    // encodeInto() relies on an empty body.
    UA_ExtensionObject_clear(&last);
    auto* tag = static_cast<UA_Tag*>(UA_new(&model::device_types::tag()));
    tag->value = 1;
    if (decoded) {
        UA_ExtensionObject_setValue(&last, tag, &model::device_types::tag());
        return;
    }
    encodeInto(last, tag, model::device_types::tag());
    UA_delete(tag, &model::device_types::tag());
}

// An encoded entry whose body is cut short, so it cannot be decoded.
void setTruncatedObject(UA_Variant& value, const std::vector<Listed>& listed) {
    setObjectArray(value, listed, Wrap::Encoded);
    auto& body = static_cast<UA_ExtensionObject*>(value.data)[1].content.encoded.body;
    // Only the length shrinks; the pointer still marks the start of the allocation, so the body
    // can be freed. Element 0 stays decodable, yet the whole answer is refused.
    body.length -= 3;
}

void setXmlObject(UA_Variant& value, const std::vector<Listed>& listed) {
    setObjectArray(value, listed, Wrap::Encoded);
    // The body remains binary and only its label changes. Both encodings use the same union
    // member, so clearing the object still frees the body.
    static_cast<UA_ExtensionObject*>(value.data)[0].encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
}

void setEmptyObject(UA_Variant& value, const std::vector<Listed>& listed) {
    setObjectArray(value, listed, Wrap::Decoded);
    // A cleared object has neither type id nor body, while the entries around it stay intact.
    UA_ExtensionObject_clear(&static_cast<UA_ExtensionObject*>(value.data)[2]);
}

std::vector<ShapeCase> rejectedShapes() {
    return {
        {"EmptyVariant", [](UA_Variant&, const auto&) {}},
        {"EntryScalar", setScalarEntry},
        {"StringScalar", setStringScalar},
        {"StringArray", setStringArray},
        {"EmptyArrayOfOtherType", setEmptyStringArray},
        {"DecodedObjectOfOtherType",
         [](UA_Variant& v, const auto& l) { setObjectsWithTag(v, l, true); }},
        {"EncodedObjectOfOtherType",
         [](UA_Variant& v, const auto& l) { setObjectsWithTag(v, l, false); }},
        {"UndecodableObject", setTruncatedObject},
        {"XmlObject", setXmlObject},
        {"EmptyObject", setEmptyObject},
    };
}

void expectOneErrorLine(const std::string& out) {
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(out.rfind("ERROR: ", 0), 0u) << out;
}

TEST(LookupOutputTest, OtherShapesGiveOneErrorLineAndEmptyMap) {
    for (const auto& shape : rejectedShapes()) {
        SCOPED_TRACE(shape.name);
        Outputs outputs(1);
        shape.fill(outputs.first(), listedNodes());
        const testkit::CapturedLog log;
        EXPECT_TRUE(outputs.map().empty());
        expectOneErrorLine(log.str());
    }
}

TEST(LookupOutputTest, NoOutputArgumentGivesOneErrorLine) {
    // An absent output is tried in two forms: a library array of length 0, and below a
    // default-constructed one. Each gets its own capture, so that each must write its own line.
    Outputs none(0);
    {
        const testkit::CapturedLog log;
        EXPECT_TRUE(none.map().empty());
        expectOneErrorLine(log.str());
    }
    const testkit::CapturedLog log;
    EXPECT_FALSE(opcua::LookupAnswer::parse(ua::Array<UA_Variant>()));
    expectOneErrorLine(log.str());
}

using Bytes = std::vector<UA_Byte>;

// The null buffer makes the library allocate one, which is copied and cleared here. EXPECT is used
// because ASSERT cannot leave a function that returns a value.
Bytes encodeVariant(const UA_Variant& value) {
    UA_ByteString buffer = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(&value, &UA_TYPES[UA_TYPES_VARIANT], &buffer), UA_STATUSCODE_GOOD);
    Bytes bytes(buffer.data, buffer.data + buffer.length);
    UA_ByteString_clear(&buffer);
    return bytes;
}

// Decodes bytes off the wire as the client would, with or without the device's types known.
class WireOutput {
public:
    WireOutput(Bytes bytes, bool knowDeviceTypes) : bytes(std::move(bytes)) {
        // The parameter has been moved from by now; this->bytes reaches the member it shadows.
        UA_ByteString buffer{this->bytes.size(), this->bytes.data()};
        // Without the custom types the decoder cannot interpret the entries and leaves them as
        // encoded extension objects.
        UA_DecodeBinaryOptions options{knowDeviceTypes ? model::device_types::customTypes()
                                                       : nullptr};
        decoded = UA_decodeBinary(&buffer, &outputs.first(), &UA_TYPES[UA_TYPES_VARIANT],
                                  &options) == UA_STATUSCODE_GOOD;
    }

    bool decoded = false;
    // The decoded value as the single output argument.
    Outputs outputs{1};

private:
    Bytes bytes;
};

// The wrap matters only when entryArray is false.
Bytes wireBytes(Wrap wrap, bool entryArray) {
    Outputs outputs(1);
    if (entryArray) {
        setEntryArray(outputs.first(), listedNodes());
    } else {
        setObjectArray(outputs.first(), listedNodes(), wrap);
    }
    return encodeVariant(outputs.first());
}

// On the wire a variant carries built-in types only, so an entry array travels as extension
// objects too. All four combinations must end in the same map.
TEST(LookupOutputTest, WireRoundTripIsAcceptedWhateverTheDecoderMakesOfIt) {
    for (const bool entryArray : {true, false}) {
        for (const bool knowTypes : {true, false}) {
            SCOPED_TRACE(std::string(entryArray ? "entries" : "objects") +
                         (knowTypes ? ", types known" : ", types unknown"));
            WireOutput output(wireBytes(Wrap::Encoded, entryArray), knowTypes);
            ASSERT_TRUE(output.decoded);
            const auto listed = output.outputs.parse();
            ASSERT_TRUE(listed.has_value());
            EXPECT_EQ(testkit::pathMap(*listed), expectedMap());
        }
    }
}

// Damaged answers must never crash or leak; whatever decodes yields either entries without a line,
// or an empty map with at most one error line.
TEST(LookupOutputTest, DamagedWireBytesNeverBreakTheMapping) {
    std::mt19937 random(20240601);
    const Bytes original = wireBytes(Wrap::Encoded, true);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = original;
        // Rounds cycle through 1, 2 and 3 overwritten bytes; round 4 gives 1 + 4 % 3 = 2. A byte
        // may be hit twice or get its old value back, which the checks below allow.
        const int flips = 1 + round % 3;
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<UA_Byte>(random());
        }
        if (round % 5 == 0) {
            // The remainder lies between 0 and size - 1, so the bytes get shorter and may vanish
            // altogether.
            bytes.resize(random() % bytes.size());
        }
        WireOutput output(bytes, round % 2 == 0);
        if (!output.decoded) {
            continue;
        }
        // Has to be read before map(), which moves the arguments away.
        const std::size_t listed = output.outputs.first().arrayLength;
        const testkit::CapturedLog log;
        const EntryMap map = output.outputs.map();
        const std::string& out = log.str();
        const auto lines = std::count(out.begin(), out.end(), '\n');
        if (!map.empty()) {
            ASSERT_EQ(out, "") << "round " << round;
            // Repeated nodes can only make the map smaller, so the array length is its upper
            // limit.
            ASSERT_LE(map.size(), listed) << "round " << round;
        } else {
            ASSERT_LE(lines, 1) << "round " << round << ": " << out;
        }
    }
}

} // namespace

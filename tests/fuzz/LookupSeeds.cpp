// Writes Call responses of the kinds a device may send for Lookup, binary encoded, one file each,
// into the directory given as the only argument: seeds for fuzz_lookup_answer.

#include "model/DeviceTypes.h"
#include "ua/Owned.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Borrows its identifier payload and path; fillEntry makes the copies that a response can own.
struct Listed {
    UA_NodeId node;
    const char* path;
};

// Has static storage because the byte-string identifier points to it after listedNodes has
// returned.
UA_Byte opaque[] = {0x00, 0xff, 0x10};

// Covers the four identifier types, a module number with leading zeros and one beyond 16 bits
// (70000). The last entry repeats node 1007 with another path, so five entries name four nodes and
// the path ending in WP comes first.
std::vector<Listed> listedNodes() {
    UA_NodeId bytes = UA_NODEID_BYTESTRING(2, nullptr);
    // Set by hand with an explicit length: the helper measures a C string, and these bytes begin
    // with a zero.
    bytes.identifier.byteString = UA_ByteString{sizeof opaque, opaque};
    return {
        {UA_NODEID_NUMERIC(2, 1007), "Device/Measurements/IG1/I4/Energies/Base/WP"},
        {UA_NODEID_STRING(2, const_cast<char*>("counter;7")),
         "Device/Modules/Module2/Measurements/IG1/I1/Energies/Base/WP"},
        {UA_NODEID_GUID(3, (UA_Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}})),
         "Device/Modules/Module007/Measurements/IG1/I1/Energies/Base/WQ"},
        {bytes, "Device/Modules/Module70000/Measurements/IG1/I1/Energies/Base/WS"},
        {UA_NODEID_NUMERIC(2, 1007), "Device/Measurements/IG1/I4/Energies/Base/WQ"},
    };
}

void fillEntry(UA_LookupEntry& entry, const Listed& listed) {
    UA_NodeId_copy(&listed.node, &entry.nodeId);
    entry.browsePath = UA_String_fromChars(listed.path);
}

void setEntries(UA_Variant& argument) {
    const auto listed = listedNodes();
    auto* entries = static_cast<UA_LookupEntry*>(
        UA_Array_new(listed.size(), &model::device_types::lookupEntry()));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        fillEntry(entries[i], listed[i]);
    }
    // The variant takes over the array without copying, so it is not freed here but together with
    // the response.
    UA_Variant_setArray(&argument, entries, listed.size(), &model::device_types::lookupEntry());
}

// Entries wrapped one by one; an unknown encoding id leaves them undecoded for the client, and
// so does a mixture of known and unknown ones (only the known ones are decoded then).
enum class Wrapping { Known, Unknown, Mixed };

void setObjects(UA_Variant& argument, Wrapping wrapping) {
    const auto listed = listedNodes();
    auto* objects = static_cast<UA_ExtensionObject*>(
        UA_Array_new(listed.size(), &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // The object keeps encoded bytes and no pointers into this entry, so a fresh one per turn
        // is enough.
        ua::Owned<UA_LookupEntry> entry;
        fillEntry(*entry.get(), listed[i]);
        // Selects the encoded member of the content union, which the lines below fill.
        objects[i].encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
        objects[i].content.encoded.typeId = model::device_types::lookupEntry().binaryEncodingId;
        // With five entries, Mixed changes the id at indexes 1 and 3 and leaves 0, 2 and 4 known.
        if (wrapping == Wrapping::Unknown || (wrapping == Wrapping::Mixed && i % 2 == 1)) {
            // Changes this object's copy of the id, not the type description; the body is still a
            // proper entry.
            objects[i].content.encoded.typeId.identifier.numeric += 1000;
        }
        // The body is still empty, so the encoder allocates the buffer, and the object owns it.
        UA_encodeBinary(entry.get(), &model::device_types::lookupEntry(),
                        &objects[i].content.encoded.body);
    }
    UA_Variant_setArray(&argument, objects, listed.size(), &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
}

void setScalarEntry(UA_Variant& argument) {
    ua::Owned<UA_LookupEntry> entry;
    fillEntry(*entry.get(), listedNodes()[0]);
    // Copied, because the entry is local to this function.
    UA_Variant_setScalarCopy(&argument, entry.get(), &model::device_types::lookupEntry());
}

void setNumbers(UA_Variant& argument) {
    const UA_Int32 numbers[] = {1, 2, 3};
    UA_Variant_setArrayCopy(&argument, numbers, 3, &UA_TYPES[UA_TYPES_INT32]);
}

void setEmptyArray(UA_Variant& argument) {
    // The sentinel marks an array of length zero; a null pointer would make the variant empty
    // instead.
    UA_Variant_setArray(&argument, UA_EMPTY_ARRAY_SENTINEL, 0, &model::device_types::lookupEntry());
}

using Filler = std::function<void(UA_Variant&)>;

// One method result with the given output arguments (none when fillers is empty).
void write(const std::string& file, UA_StatusCode status, const std::vector<Filler>& fillers) {
    ua::Owned<UA_CallResponse> response;
    // A single allocated element serves as an array of length one, owned by the response.
    response->results =
        static_cast<UA_CallMethodResult*>(UA_new(&UA_TYPES[UA_TYPES_CALLMETHODRESULT]));
    response->resultsSize = 1;
    response->results[0].statusCode = status;
    // Without fillers the zeroed result keeps a null pointer and size 0, meaning no output
    // arguments.
    if (!fillers.empty()) {
        response->results[0].outputArguments =
            static_cast<UA_Variant*>(UA_Array_new(fillers.size(), &UA_TYPES[UA_TYPES_VARIANT]));
        response->results[0].outputArgumentsSize = fillers.size();
        for (std::size_t i = 0; i < fillers.size(); ++i) {
            fillers[i](response->results[0].outputArguments[i]);
        }
    }
    // Starting from a null string makes the encoder allocate the buffer, which is cleared after
    // writing.
    UA_ByteString encoded = UA_BYTESTRING_NULL;
    if (UA_encodeBinary(response.get(), &UA_TYPES[UA_TYPES_CALLRESPONSE], &encoded) !=
        UA_STATUSCODE_GOOD) {
        // A failure skips this file, and main carries on with the next seed.
        std::fprintf(stderr, "lookup_seeds: cannot encode %s\n", file.c_str());
        return;
    }
    // Binary mode keeps the bytes free of line-end translation. The temporary stream is flushed
    // and closed at the end of the statement.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded.data),
               static_cast<std::streamsize>(encoded.length));
    UA_ByteString_clear(&encoded);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lookup_seeds DIRECTORY\n");
        return 2;
    }
    // The directory must already exist, as opening a stream does not create it.
    const std::string dir = std::string(argv[1]) + "/";
    write(dir + "entries.bin", UA_STATUSCODE_GOOD, {setEntries});
    // The second argument, an array of integers, gives an answer with more than one output.
    write(dir + "objects-known.bin", UA_STATUSCODE_GOOD,
          {[](UA_Variant& v) { setObjects(v, Wrapping::Known); }, setNumbers});
    write(dir + "objects-unknown.bin", UA_STATUSCODE_GOOD,
          {[](UA_Variant& v) { setObjects(v, Wrapping::Unknown); }});
    write(dir + "objects-mixed.bin", UA_STATUSCODE_GOOD,
          {[](UA_Variant& v) { setObjects(v, Wrapping::Mixed); }});
    write(dir + "scalar-entry.bin", UA_STATUSCODE_GOOD, {setScalarEntry});
    write(dir + "numbers.bin", UA_STATUSCODE_GOOD, {setNumbers});
    write(dir + "empty-array.bin", UA_STATUSCODE_GOOD, {setEmptyArray});
    write(dir + "no-output.bin", UA_STATUSCODE_GOOD, {});
    // Differs from the file before it just in the status code, so a refused call and an empty
    // success are both covered.
    write(dir + "bad-status.bin", UA_STATUSCODE_BADDEVICEFAILURE, {});
    return 0;
}

// Any bytes as the device's answer to Lookup: decoded by the library as a Call response, with
// the device's types registered as the client registers them, and every result's output
// arguments handed to the lookup's result handling. Nothing may crash or leak; an answer that
// is an array of entries gives one map entry per distinct node, holding its first path.

#include "FuzzCheck.h"

#include "model/DeviceTypes.h"
#include "opcua/LookupAnswer.h"
#include "opcua/Ostrel.h"
#include "ua/Array.h"
#include "ua/OpcUaUtil.h"
#include "ua/Owned.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace {

using fuzz::require;

// Past this many entries the quadratic first-path check is skipped.
constexpr std::size_t CheckedEntries = 256;

std::string firstPathOf(const types::NodeId& node, const UA_LookupEntry* entries,
                        std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (types::NodeId(entries[i].nodeId) == node) {
            return ua::OpcUaUtil::toString(entries[i].browsePath);
        }
    }
    return {};
}

void checkEntryArray(const std::map<types::NodeId, std::string>& map, const UA_Variant& argument) {
    if (argument.type != &model::device_types::lookupEntry() || UA_Variant_isScalar(&argument)) {
        return;
    }
    const auto* entries = static_cast<const UA_LookupEntry*>(argument.data);
    const std::size_t count = argument.arrayLength;
    require(map.size() <= count, "no more nodes than entries");
    if (count > CheckedEntries) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const types::NodeId node(entries[i].nodeId);
        const auto found = map.find(node);
        require(found != map.end(), "every listed node is in the map");
        require(found->second == firstPathOf(node, entries, count), "the first path wins");
    }
}

// The index as a map; its nodes must come in strict NodeId order.
std::map<types::NodeId, std::string> mapOf(const opcua::NodePaths& index) {
    std::map<types::NodeId, std::string> map;
    for (const opcua::NodePaths::Entry& entry : index) {
        const types::NodeId node(entry.node());
        require(map.empty() || std::prev(map.end())->first < node, "nodes in NodeId order");
        map.emplace(node, entry.path());
    }
    return map;
}

// The index takes over the arguments it is given: a copy, so that the check reads the original.
std::optional<opcua::NodePaths> parseCopy(const UA_CallMethodResult& result) {
    void* copy = nullptr;
    if (UA_Array_copy(result.outputArguments, result.outputArgumentsSize, &copy,
                      &UA_TYPES[UA_TYPES_VARIANT]) != UA_STATUSCODE_GOOD) {
        return std::nullopt;
    }
    return opcua::LookupAnswer::parse(
        ua::Array<UA_Variant>(static_cast<UA_Variant*>(copy), result.outputArgumentsSize));
}

void handleResult(const UA_CallMethodResult& result) {
    const auto map = mapOf(parseCopy(result).value_or(opcua::NodePaths()));
    if (result.outputArgumentsSize > 0) {
        checkEntryArray(map, result.outputArguments[0]);
    } else {
        require(map.empty(), "no output argument gives no entries");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const UA_ByteString bytes{size, const_cast<UA_Byte*>(data)};
    UA_DecodeBinaryOptions options{};
    options.customTypes = model::device_types::customTypes();
    ua::Owned<UA_CallResponse> response;
    if (UA_decodeBinary(&bytes, response.get(), &UA_TYPES[UA_TYPES_CALLRESPONSE], &options) !=
        UA_STATUSCODE_GOOD) {
        return 0;
    }
    for (std::size_t i = 0; i < response->resultsSize; ++i) {
        handleResult(response->results[i]);
    }
    return 0;
}

#include "opcua/Ostrel.h"

#include "opcua/LookupAnswer.h"
#include "opcua/PathElement.h"
#include "util/Log.h"

#include <utility>

namespace opcua {

namespace {

// The largest message of a 1000-module device, the Lookup answer, is 7.5 MB (115 chunks of 64 KiB;
// the Read answer 1.6 MB): room for four times as many modules, also in the smallest chunks a
// peer may choose (8 KiB). A peer may make the client take no more than this.
constexpr UA_UInt32 MaxMessageSize = 32u << 20;
constexpr UA_UInt32 MaxChunkCount = 4096;

} // namespace

Ostrel::Ostrel(ClientSecurity security) : OpcuaClient(deviceSettings(std::move(security))) {}

Ostrel::~Ostrel() = default;

ClientSettings Ostrel::deviceSettings(ClientSecurity security) {
    return ClientSettings{.customTypes = model::device_types::customTypes(),
                          .maxMessageSize = MaxMessageSize,
                          .maxChunkCount = MaxChunkCount,
                          .security = std::move(security)};
}

std::optional<NodePaths> Ostrel::tryLookup(const UA_Tag& tag) {
    std::optional<ua::Array<UA_Variant>> outputs = callLookup(tag);
    if (!outputs) {
        return std::nullopt;
    }
    return LookupAnswer::parse(std::move(*outputs));
}

std::vector<types::CounterReading> Ostrel::readCounters(const NodePaths& nodes) const {
    return nodes.readings(getValues<double>(nodes));
}

std::optional<ua::Array<UA_Variant>> Ostrel::callLookup(const UA_Tag& tag) {
    const types::NodeId device = browsePathToNodeId(
        types::NodeId(0, UA_NS0ID_OBJECTSFOLDER),
        {PathElement{model::device_types::Namespace, "Device", UA_NS0ID_ORGANIZES}});
    if (device.isNull()) {
        util::log::error("Node Objects/Device could not be found!");
        return std::nullopt;
    }
    const types::NodeId method = getChildNodeId(device, "Lookup", UA_NODECLASS_METHOD);
    if (method.isNull()) {
        util::log::error("Method-Node Objects/Device/Lookup could not be found!");
        return std::nullopt;
    }
    // The request borrows the tag, as every request does.
    UA_Variant input;
    UA_Variant_setScalar(&input, const_cast<UA_Tag*>(&tag), &ua::typeOf<UA_Tag>());
    ua::Array<UA_Variant> outputs;
    const UA_StatusCode status = clientCall(device, method, {&input, 1}, outputs);
    if (status != UA_STATUSCODE_GOOD) {
        util::log::error("Method call to Lookup was unsuccessful: ", UA_StatusCode_name(status));
        return std::nullopt;
    }
    return outputs;
}

// Kept as the device's client API; the run does not call it.

NodePaths Ostrel::lookup(const UA_Tag& tag) {
    std::optional<NodePaths> listed = tryLookup(tag);
    return listed ? std::move(*listed) : NodePaths();
}

std::optional<std::string> Ostrel::lookup(const types::NodeId& node, const UA_Tag& tag) {
    if (lookupCache.find(node) == lookupCache.end()) {
        const NodePaths listed = lookup(tag);
        if (listed.empty()) {
            return std::nullopt;
        }
        // Adds the nodes not cached yet; the cached ones stay as they were.
        for (const NodePaths::Entry& entry : listed) {
            lookupCache.try_emplace(types::NodeId(entry.node()), entry.path());
        }
    }
    const auto found = lookupCache.find(node);
    if (found == lookupCache.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace opcua

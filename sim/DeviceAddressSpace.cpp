/*
 * Builds the OPC UA nodes for a counter table in an open62541 server and answers calls of the
 * Lookup method. The constructor prepares the Lookup entries; build then adds the Device object,
 * Lookup, and a variable for each counter and decoy, creating folders as paths need them. A call
 * reaches onLookup, which passes it to answerLookup on the object registered with the method.
 * Faults bend single steps: some change the nodes while they are built, others change the reply or
 * end the process around it.
 */
#include "sim/DeviceAddressSpace.h"

#include "ua/OpcUaUtil.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr UA_UInt32 objectsFolder = UA_NS0ID_OBJECTSFOLDER;
constexpr UA_UInt16 deviceNs = CounterTable::DeviceNamespace;

// Both borrow text: it must outlive the attributes or the call they are used in.
UA_QualifiedName name(UA_UInt16 ns, const char* text) {
    return UA_QUALIFIEDNAME(ns, const_cast<char*>(text));
}

UA_LocalizedText display(const char* text) {
    return UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(text));
}

// A failed add or write ends the build with an exception; nodes added before it stay in the
// server.
void check(UA_StatusCode status, const std::string& what) {
    if (status != UA_STATUSCODE_GOOD) {
        throw std::runtime_error("cannot add " + what + ": " + UA_StatusCode_name(status));
    }
}

} // namespace

// The list of entries is fixed here: dropping a counter from the table later would not take it out
// of the Lookup answer, so edits belong before this point.
DeviceAddressSpace::DeviceAddressSpace(const CounterTable& table, const FaultSet& faults,
                                       RequestTap& tap)
    : table(table), faults(faults), tap(tap) {
    entries.reserve(table.lookup().size());
    for (const auto& entry : table.lookup()) {
        entries.push_back({table.node(entry).id.borrowed(), ua::OpcUaUtil::borrow(entry.path)});
    }
}

void DeviceAddressSpace::build(UA_Server* server) {
    // Leaves the server without Device, and so without Lookup and counters too.
    if (faults.has(Fault::NoDevice)) {
        return;
    }
    // Has to come first: it enters Device in folders, where the recursion of folder() ends.
    const UA_NodeId device = addDevice(server);
    addLookup(server, device);
    for (const auto& counter : table.counters()) {
        place(server, counter);
    }
    for (const auto& decoy : table.noise()) {
        place(server, decoy);
    }
}

void DeviceAddressSpace::place(UA_Server* server, const CounterTable::Node& node) {
    // A node without an aside name needs a path that starts with Device and has a further element,
    // because folder() builds on the known Device entry. Decoys such as X/Device/... carry an
    // aside name and do not reach it by their own path.
    if (node.asideName.empty()) {
        const auto& path = node.path;
        addVariable(server, node, folder(server, path, path.size() - 1), path.back());
        return;
    }
    const std::vector<std::string> diagnostics = {"Device", "Diagnostics"};
    // Only the browse name and place change; the node keeps its id, and Lookup still states the
    // original path.
    addVariable(server, node, folder(server, diagnostics, 2), node.asideName);
}

UA_NodeId DeviceAddressSpace::nextStructureId() {
    // Numbers the structure nodes in order of creation, in the namespace that plain counter ids
    // use as well. The two ranges must not meet, as the server refuses an id that is taken.
    return UA_NODEID_NUMERIC(deviceNs, nextStructureNumber++);
}

UA_NodeId DeviceAddressSpace::addDevice(UA_Server* server) {
    const UA_NodeId id = nextStructureId();
    const UA_UInt16 nameNs =
        faults.has(Fault::DeviceOtherNamespace) ? CounterTable::ExtraNamespace : deviceNs;
    const UA_UInt32 reference =
        faults.has(Fault::DeviceOtherReference) ? UA_NS0ID_HASCOMPONENT : UA_NS0ID_ORGANIZES;
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = display("Device");
    check(UA_Server_addObjectNode(server, id, UA_NODEID_NUMERIC(0, objectsFolder),
                                  UA_NODEID_NUMERIC(0, reference), name(nameNs, "Device"),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attr, nullptr,
                                  nullptr),
          "Device");
    // Registered under its plain name even when a fault changed the namespace or reference, so the
    // nodes below are built the same way.
    folders["Device"] = id;
    return id;
}

void DeviceAddressSpace::addLookup(UA_Server* server, const UA_NodeId& device) {
    const UA_NodeId id = nextStructureId();
    // A variable takes the place of the method, with the same browse name and parent, so a client
    // finds Lookup but cannot call it.
    if (faults.has(Fault::LookupVariable)) {
        UA_VariableAttributes attr = UA_VariableAttributes_default;
        UA_String text = UA_STRING(const_cast<char*>("Lookup"));
        UA_Variant_setScalar(&attr.value, &text, &UA_TYPES[UA_TYPES_STRING]);
        attr.displayName = display("Lookup");
        check(UA_Server_addVariableNode(
                  server, id, device, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                  name(deviceNs, "Lookup"), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                  attr, nullptr, nullptr),
              "Lookup variable");
        return;
    }
    UA_Argument input;
    UA_Argument_init(&input);
    input.name = UA_STRING(const_cast<char*>("Tag"));
    input.dataType = model::device_types::tag().typeId;
    input.valueRank = UA_VALUERANK_SCALAR;
    // Length 0 declares an array of any length. The arguments only point to this local, which
    // works because the server copies them while adding the method.
    UA_UInt32 anyLength = 0;
    UA_Argument output;
    UA_Argument_init(&output);
    output.name = UA_STRING(const_cast<char*>("Entries"));
    output.dataType = model::device_types::lookupEntry().typeId;
    output.valueRank = UA_VALUERANK_ONE_DIMENSION;
    output.arrayDimensionsSize = 1;
    output.arrayDimensions = &anyLength;
    UA_MethodAttributes attr = UA_MethodAttributes_default;
    attr.displayName = display("Lookup");
    attr.executable = true;
    attr.userExecutable = true;
    // With 0 the method declares no result, and answerLookup is then called with an outputSize of
    // 0.
    const size_t outputs = faults.has(Fault::LookupNoOutput) ? 0 : 1;
    // The server keeps this as the method context and hands it back on each call, so the object
    // must stay at its address for as long as Lookup can be called.
    check(UA_Server_addMethodNode(server, id, device, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                  name(deviceNs, "Lookup"), attr, &DeviceAddressSpace::onLookup, 1,
                                  &input, outputs, &output, this, nullptr),
          "Lookup method");
}

// Returns the folder for the first depth elements and creates what is missing from the top down.
// For Device/Measurements/IG1 on a fresh device it recurses to depth 1, finds Device, then adds
// Measurements and IG1. The next counter of that group finds the folder under its joined path at
// once. depth must be at least 1.
UA_NodeId DeviceAddressSpace::folder(UA_Server* server, const std::vector<std::string>& path,
                                     std::size_t depth) {
    const std::vector<std::string> prefix(path.begin(),
                                          path.begin() + static_cast<std::ptrdiff_t>(depth));
    const std::string key = CounterTable::joined(prefix);
    auto known = folders.find(key);
    if (known != folders.end()) {
        return known->second;
    }
    const UA_NodeId parent = folder(server, path, depth - 1);
    const UA_NodeId id = nextStructureId();
    UA_ObjectAttributes attr = UA_ObjectAttributes_default;
    attr.displayName = display(prefix.back().c_str());
    check(UA_Server_addObjectNode(server, id, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                  name(deviceNs, prefix.back().c_str()),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), attr, nullptr,
                                  nullptr),
          key);
    folders[key] = id;
    return id;
}

void DeviceAddressSpace::addVariable(UA_Server* server, const CounterTable::Node& node,
                                     const UA_NodeId& parent, const std::string& browseName) {
    // Only flagged counters change their type or shape, and both faults together give an array of
    // floats.
    const bool asArray = node.faulty && faults.has(Fault::CounterArray);
    const bool asFloat = node.faulty && faults.has(Fault::CounterFloat);
    // Two equal elements serve both shapes: the array uses both, the scalar only the first. The
    // variant merely points here, so the arrays must last until the server has copied the value.
    double doubles[2] = {node.value, node.value};
    float floats[2] = {static_cast<float>(node.value), static_cast<float>(node.value)};
    const UA_DataType& type = UA_TYPES[asFloat ? UA_TYPES_FLOAT : UA_TYPES_DOUBLE];
    void* data = asFloat ? static_cast<void*>(floats) : static_cast<void*>(doubles);

    UA_VariableAttributes attr = UA_VariableAttributes_default;
    UA_UInt32 anyLength = 0;
    if (asArray) {
        UA_Variant_setArray(&attr.value, data, 2, &type);
        attr.arrayDimensions = &anyLength;
        attr.arrayDimensionsSize = 1;
    } else {
        UA_Variant_setScalar(&attr.value, data, &type);
    }
    attr.dataType = type.typeId;
    attr.valueRank = asArray ? UA_VALUERANK_ONE_DIMENSION : UA_VALUERANK_SCALAR;
    attr.accessLevel = UA_ACCESSLEVELMASK_READ;
    attr.displayName = display(browseName.c_str());
    const UA_NodeId id = node.id.borrowed();
    check(UA_Server_addVariableNode(server, id, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                    name(deviceNs, browseName.c_str()),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr,
                                    nullptr, nullptr),
          CounterTable::joined(node.path));
    // The node's attributes have no field for a status, so it is written afterwards together with
    // the same value. A bad status wins over counter-good-status; without either, no status is
    // written.
    if (node.badStatus || (node.faulty && faults.has(Fault::CounterBadStatus))) {
        writeWithStatus(server, node, attr.value, CounterFailure);
    } else if (faults.has(Fault::CounterGoodStatus)) {
        writeWithStatus(server, node, attr.value, UA_STATUSCODE_GOOD);
    }
}

// The status stays with the stored value, and a Read returns it with the status field set.
void DeviceAddressSpace::writeWithStatus(UA_Server* server, const CounterTable::Node& node,
                                         const UA_Variant& value, UA_StatusCode status) {
    // Shares the data of value without owning it. That data lies on the caller's stack, so stored
    // must not be cleared; the server makes its own copy on writing.
    UA_DataValue stored;
    UA_DataValue_init(&stored);
    stored.value = value;
    stored.hasValue = true;
    stored.status = status;
    stored.hasStatus = true;
    check(UA_Server_writeDataValue(server, node.id.borrowed(), stored),
          "status of " + node.id.text());
}

UA_StatusCode DeviceAddressSpace::onLookup(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*,
                                           void* methodContext, const UA_NodeId*, void*,
                                           size_t inputSize, const UA_Variant* input,
                                           size_t outputSize, UA_Variant* output) {
    // The context is the this pointer given to addLookup; a static function is needed because the
    // server calls through a plain C function pointer.
    const auto& self = *static_cast<const DeviceAddressSpace*>(methodContext);
    if (inputSize != 1) {
        return UA_STATUSCODE_BADARGUMENTSMISSING;
    }
    return self.answerLookup(input[0], outputSize, output);
}

UA_StatusCode DeviceAddressSpace::answerLookup(const UA_Variant& tag, size_t outputSize,
                                               UA_Variant* output) const {
    // This fault and the bad status come before the check of the tag, so they strike whatever the
    // client sends.
    if (faults.has(Fault::ExitOnLookup)) {
        tap.die();
        return UA_STATUSCODE_BADSHUTDOWN;
    }
    if (faults.has(Fault::LookupBadStatus)) {
        return LookupFailure;
    }
    const UA_NodeId& tagType = model::device_types::tag().typeId;
    // The order matters: the data may be read as a UA_Tag only after it is known to be a scalar of
    // exactly that type. Of the tags, only the value 1 is accepted.
    if (!UA_Variant_isScalar(&tag) || tag.type == nullptr ||
        !UA_NodeId_equal(&tag.type->typeId, &tagType) ||
        static_cast<const UA_Tag*>(tag.data)->value != 1) {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // Set up only for a call with a valid tag; a refused call does not get this far.
    if (faults.has(Fault::ExitAfterLookup)) {
        tap.dieAfterReply();
    }
    // With no declared result there is no output to write to, so the call just succeeds.
    if (outputSize == 0) {
        return UA_STATUSCODE_GOOD;
    }
    if (faults.has(Fault::LookupNotEntries)) {
        UA_String path = UA_STRING(const_cast<char*>("Device/Measurements/IG1/Energies/Base/WP"));
        return UA_Variant_setScalarCopy(output, &path, &UA_TYPES[UA_TYPES_STRING]);
    }
    // Mixed objects imply extension objects, so that fault works without the other being set.
    if (faults.has(Fault::LookupExtensionObjects) || faults.has(Fault::LookupMixedObjects)) {
        return writeExtensionObjects(output, faults.has(Fault::LookupMixedObjects));
    }
    return writeEntries(output);
}

UA_StatusCode DeviceAddressSpace::writeEntries(UA_Variant* output) const {
    // The empty list is still sent as an array of the entry type, and the call succeeds.
    const size_t count = faults.has(Fault::LookupEmpty) ? 0 : entries.size();
    return UA_Variant_setArrayCopy(output, entries.data(), count,
                                   &model::device_types::lookupEntry());
}

// Every entry in its own ExtensionObject; with a stranger, one Tag sits among them.
UA_StatusCode DeviceAddressSpace::writeExtensionObjects(UA_Variant* output,
                                                        bool withStranger) const {
    std::vector<UA_ExtensionObject> objects(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The objects only point to the entries and do not own them, so the vector frees nothing.
        // The const_cast is sound because the copy below only reads them.
        UA_ExtensionObject_setValueNoDelete(&objects[i], const_cast<UA_LookupEntry*>(&entries[i]),
                                            &model::device_types::lookupEntry());
    }
    // Declared outside the if because tag refers to it until the array has been copied.
    UA_Tag stranger{1};
    if (withStranger) {
        UA_ExtensionObject tag;
        UA_ExtensionObject_setValueNoDelete(&tag, &stranger, &model::device_types::tag());
        // Goes in the middle: among 135 entries it takes position 67 and makes 136 objects; with
        // no entries it is the only one.
        objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(objects.size() / 2), tag);
    }
    // A deep copy, so the reply owns its data and no longer depends on the locals or on entries.
    return UA_Variant_setArrayCopy(output, objects.data(), objects.size(),
                                   &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
}

} // namespace sim

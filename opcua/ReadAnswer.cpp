#include "opcua/ReadAnswer.h"

#include "ua/OpcUaUtil.h"
#include "ua/TypeOf.h"
#include "util/DeviceText.h"
#include "util/Log.h"
#include "util/RepeatedLine.h"

#include <string>

namespace opcua::ReadAnswer {
namespace {

namespace Log = util::Log;

// How the lines name the value type getValues expects.
template <typename T> struct ValueName;
template <> struct ValueName<double> { static constexpr const char* text = "Double"; };

// The per-value lines of one Read, each kind written a few times and then summed up.
struct ValueLines {
    util::RepeatedLine notScalar{"more values are not scalar"};
    util::RepeatedLine wrongType;

    void summarize() const {
        notScalar.summarize();
        wrongType.summarize();
    }
};

template <typename T>
void storeValue(std::pmr::map<types::NodeId, T>& values, const types::NodeId& node,
                const UA_DataValue& result, ValueLines& lines) {
    // A status of severity Good, sent explicitly, means the same as none.
    if (result.hasStatus && !UA_StatusCode_isGood(result.status)) {
        return;
    }
    if (!result.hasValue || !ua::OpcUaUtil::isScalar(result.value)) {
        lines.notScalar.error("Requested value is not scalar");
        return;
    }
    if (result.value.type != &ua::typeOf<T>()) {
        lines.wrongType.error("Requested value of ", util::DeviceText(node.toString()),
                              " is not a ", ValueName<T>::text);
        return;
    }
    // Node lists usually come in map order, where the end is the place to insert at constant
    // cost; any other order only loses the hint.
    values.insert_or_assign(values.end(), node, *static_cast<const T*>(result.value.data));
}

} // namespace

template <typename T>
std::pmr::map<types::NodeId, T> values(const std::vector<types::NodeId>& nodes,
                                       const UA_ReadResponse& response,
                                       std::pmr::memory_resource* memory) {
    std::pmr::map<types::NodeId, T> read(memory);
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        Log::error("Read multiple failed");
        return read;
    }
    if (response.resultsSize != nodes.size()) {
        Log::error("Returned number of results does not match requested size");
        return read;
    }
    ValueLines lines{.wrongType = util::RepeatedLine(std::string("more values are not a ") +
                                                     ValueName<T>::text)};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        storeValue(read, nodes[i], response.results[i], lines);
    }
    lines.summarize();
    return read;
}

template std::pmr::map<types::NodeId, double>
values<double>(const std::vector<types::NodeId>& nodes, const UA_ReadResponse& response,
               std::pmr::memory_resource* memory);

} // namespace opcua::ReadAnswer

#include "opcua/ReadAnswer.h"

#include "types/NodeId.h"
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
std::optional<T> valueOf(const UA_NodeId& node, const UA_DataValue& result, ValueLines& lines) {
    // A status of severity Good, sent explicitly, means the same as none.
    if (result.hasStatus && !UA_StatusCode_isGood(result.status)) {
        return std::nullopt;
    }
    if (!result.hasValue || !ua::OpcUaUtil::isScalar(result.value)) {
        lines.notScalar.error("Requested value is not scalar");
        return std::nullopt;
    }
    if (result.value.type != &ua::typeOf<T>()) {
        lines.wrongType.error("Requested value of ",
                              util::DeviceText(types::NodeId(node).toString()), " is not a ",
                              ValueName<T>::text);
        return std::nullopt;
    }
    return *static_cast<const T*>(result.value.data);
}

} // namespace

template <typename T>
std::vector<std::optional<T>> values(std::span<const UA_ReadValueId> asked,
                                     const UA_ReadResponse& response) {
    std::vector<std::optional<T>> read;
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        Log::error("Read multiple failed");
        return read;
    }
    if (response.resultsSize != asked.size()) {
        Log::error("Returned number of results does not match requested size");
        return read;
    }
    ValueLines lines{.wrongType = util::RepeatedLine(std::string("more values are not a ") +
                                                     ValueName<T>::text)};
    read.reserve(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        read.push_back(valueOf<T>(asked[i].nodeId, response.results[i], lines));
    }
    lines.summarize();
    return read;
}

template std::vector<std::optional<double>> values<double>(std::span<const UA_ReadValueId> asked,
                                                           const UA_ReadResponse& response);

} // namespace opcua::ReadAnswer

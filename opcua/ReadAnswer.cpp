#include "opcua/ReadAnswer.h"

#include "types/NodeId.h"
#include "ua/OpcUaUtil.h"
#include "ua/TypeOf.h"
#include "util/DeviceText.h"
#include "util/Log.h"
#include "util/RepeatedLine.h"

#include <algorithm>
#include <string>

namespace opcua::ReadAnswer {
namespace {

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

// Where a batch's line says which one failed; nothing for a single Read.
std::string batchNote(std::size_t batch, std::size_t batches) {
    if (batches == 1) {
        return "";
    }
    return " (batch " + std::to_string(batch + 1) + " of " + std::to_string(batches) + ")";
}

// Whether the answer is usable, after its line when it is not.
bool answered(const UA_ReadResponse& response, std::size_t asked, const std::string& note) {
    const UA_StatusCode status = response.responseHeader.serviceResult;
    if (status != UA_STATUSCODE_GOOD) {
        util::log::error("Read multiple failed: ", UA_StatusCode_name(status), note);
        return false;
    }
    if (response.resultsSize != asked) {
        util::log::error("Returned number of results does not match requested size", note);
        return false;
    }
    return true;
}

} // namespace

template <typename T>
std::vector<std::optional<T>> values(std::span<const UA_ReadValueId> asked,
                                     std::span<const UA_ReadResponse* const> answers,
                                     std::size_t batchSize) {
    const std::size_t size = std::max<std::size_t>(batchSize, 1);
    const std::size_t batches = std::max<std::size_t>((asked.size() + size - 1) / size, 1);
    const auto batchItems = [&](std::size_t batch) {
        return asked.subspan(batch * size, std::min(size, asked.size() - batch * size));
    };
    // Checked before any value is looked at: a failed batch fails the whole Read.
    for (std::size_t batch = 0; batch < batches; ++batch) {
        if (batch >= answers.size() ||
            !answered(*answers[batch], batchItems(batch).size(), batchNote(batch, batches))) {
            return {};
        }
    }
    ValueLines lines{.wrongType = util::RepeatedLine(std::string("more values are not a ") +
                                                     ValueName<T>::text)};
    std::vector<std::optional<T>> read;
    read.reserve(asked.size());
    for (std::size_t batch = 0; batch < batches; ++batch) {
        const std::span<const UA_ReadValueId> items = batchItems(batch);
        for (std::size_t i = 0; i < items.size(); ++i) {
            read.push_back(valueOf<T>(items[i].nodeId, answers[batch]->results[i], lines));
        }
    }
    lines.summarize();
    return read;
}

template std::vector<std::optional<double>>
values<double>(std::span<const UA_ReadValueId> asked,
               std::span<const UA_ReadResponse* const> answers, std::size_t batchSize);

} // namespace opcua::ReadAnswer

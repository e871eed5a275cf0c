#pragma once

#include <open62541/types.h>

#include <optional>
#include <span>
#include <vector>

// The values a Read response holds for the nodes it was asked for.
namespace opcua::ReadAnswer {

// One place per item asked for, in its order: the value when the result is a good scalar of
// type T, else nothing, with a line (a few of each kind, then their count) for each value of
// another shape. One line naming the status and no value at all (an empty vector) when the Read
// failed or its results do not match the items. Instantiated for double.
template <typename T>
std::vector<std::optional<T>> values(std::span<const UA_ReadValueId> asked,
                                     const UA_ReadResponse& response);
// The same for the items read in batches of batchSize, answers[k] answering batch k; the lines
// of a failed batch name it. The answers stop at the first failed one.
template <typename T>
std::vector<std::optional<T>> values(std::span<const UA_ReadValueId> asked,
                                     std::span<const UA_ReadResponse* const> answers,
                                     std::size_t batchSize);

} // namespace opcua::ReadAnswer

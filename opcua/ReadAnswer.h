#pragma once

#include <open62541/types.h>

#include <optional>
#include <span>
#include <vector>

// The values a Read response holds for the nodes it was asked for.
namespace opcua::ReadAnswer {

// The items were read in batches of batchSize, answers[k] answering batch k (a single Read is
// one batch of all items); the answers stop at the first failed one. One place per item asked
// for, in its order: the value when the result is a good scalar of type T, else nothing, with a
// line (a few of each kind, then their count) for each value of another shape. One line naming
// the status (and the batch, when there are several) and no value at all (an empty vector) when
// a batch failed or its results do not match its items. Instantiated for double.
template <typename T>
std::vector<std::optional<T>> values(std::span<const UA_ReadValueId> asked,
                                     std::span<const UA_ReadResponse* const> answers,
                                     std::size_t batchSize);

} // namespace opcua::ReadAnswer

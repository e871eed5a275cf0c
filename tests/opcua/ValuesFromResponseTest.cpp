/*
 * Feeds Read responses built in memory to opcua::ReadAnswer::values<double> and checks the values
 * and log lines that come out, with no client or device involved. One suite changes a single good
 * result in various ways, one looks at the wording and number of the lines, and one splits a Read
 * into batches and spoils some. The items borrow their node ids and the answers are passed by
 * pointer, so nodes and responses must outlive the call. The log capture begins once the responses
 * are built.
 */
#include "opcua/ReadAnswer.h"
#include "testkit/CapturedLog.h"
#include "types/NodeId.h"
#include "ua/Owned.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAreArray;

// A Read response built by hand, one result per node, as a device might encode it.
class HandBuiltResponse {
public:
    // UA_Array_new zeroes the results, so each begins with neither value nor status. With 0
    // results there is nothing result(i) may touch.
    explicit HandBuiltResponse(std::size_t results) {
        response->results =
            static_cast<UA_DataValue*>(UA_Array_new(results, &UA_TYPES[UA_TYPES_DATAVALUE]));
        response->resultsSize = results;
    }
    UA_DataValue& result(std::size_t i) { return response->results[i]; }
    void fail(UA_StatusCode status) { response->responseHeader.serviceResult = status; }
    const UA_ReadResponse& get() const { return *response.get(); }

private:
    // Holds the response with its results array; the class has no cleanup of its own and leaves
    // that to this member.
    ua::Owned<UA_ReadResponse> response;
};

// Stores a copy of value and overwrites the variant without freeing what it held, so a result that
// already has a value must be cleared first.
void setDouble(UA_DataValue& result, double value) {
    UA_Variant_setScalarCopy(&result.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
    result.hasValue = true;
}

void setStatus(UA_DataValue& result, UA_StatusCode status) {
    result.status = status;
    // The status field counts as present just through this flag, even when the status is Good.
    result.hasStatus = true;
}

// Read items for the nodes, borrowing them as a request does.
std::vector<UA_ReadValueId> itemsFor(const std::vector<types::NodeId>& nodes) {
    std::vector<UA_ReadValueId> items(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Zeroes the fields not set here, such as the index range, so the item asks for the whole
        // value.
        UA_ReadValueId_init(&items[i]);
        // Not a copy to be freed: nodes must outlive the items. A caller passing a temporary list
        // has to use the items within the same statement.
        items[i].nodeId = nodes[i].toUaNodeId();
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    return items;
}

// The values of a single Read: one batch of all items.
std::vector<std::optional<double>> valuesOfOneRead(const std::vector<UA_ReadValueId>& items,
                                                   const UA_ReadResponse& response) {
    // The values function takes a list of response pointers; this local is a list of one, and a
    // batch size of all items makes it the only batch.
    const UA_ReadResponse* const answer = &response;
    return opcua::ReadAnswer::values<double>(items, {&answer, 1}, items.size());
}

struct ResultCase {
    std::string name;
    // Applied to a result that already holds the double 42.5, so a case that changes the status
    // alone keeps that value.
    std::function<void(UA_DataValue&)> build;
    bool stored;
    // The exact lines expected; an empty list means that the result is passed over silently.
    std::vector<std::string> lines;
};

void PrintTo(const ResultCase& c, std::ostream* out) {
    *out << c.name;
}

// The Float case below spells this id out in its expected line as ns=2;i=1001.
const types::NodeId Node(2, 1001u);

class ValuesFromResponseTest : public testing::TestWithParam<ResultCase> {};

TEST_P(ValuesFromResponseTest, StoresExactlyTheGoodScalarDoubles) {
    HandBuiltResponse response(1);
    setDouble(response.result(0), 42.5);
    GetParam().build(response.result(0));

    const testkit::CapturedLog log;
    const auto values = valuesOfOneRead(itemsFor({Node}), response.get());

    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].has_value(), GetParam().stored);
    if (GetParam().stored) {
        EXPECT_EQ(values[0], 42.5);
    }
    EXPECT_THAT(log.lines(), ElementsAreArray(GetParam().lines));
}

// The top two bits of a status give its severity. 0x00000400 leaves them 00 and is therefore Good
// though it differs from UA_STATUSCODE_GOOD, so a plain comparison with that constant would lose
// the value. Uncertain and Bad results give no value and no line.
INSTANTIATE_TEST_SUITE_P(
    Results, ValuesFromResponseTest,
    testing::Values(
        ResultCase{"NoStatus", [](UA_DataValue&) {}, true, {}},
        // Legal encodings some servers use: the status field present and Good.
        ResultCase{
            "ExplicitGood", [](UA_DataValue& r) { setStatus(r, UA_STATUSCODE_GOOD); }, true, {}},
        ResultCase{"GoodWithInfoBits", [](UA_DataValue& r) { setStatus(r, 0x00000400); }, true, {}},
        ResultCase{"GoodClamped",
                   [](UA_DataValue& r) { setStatus(r, UA_STATUSCODE_GOODCLAMPED); },
                   true,
                   {}},
        ResultCase{"Uncertain",
                   [](UA_DataValue& r) { setStatus(r, UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE); },
                   false,
                   {}},
        ResultCase{"Bad",
                   [](UA_DataValue& r) { setStatus(r, UA_STATUSCODE_BADSENSORFAILURE); },
                   false,
                   {}},
        ResultCase{"NoValue",
                   [](UA_DataValue& r) {
                       // Frees the 42.5 and leaves a variant without a type, which is reported
                       // like an array, as not scalar.
                       UA_Variant_clear(&r.value);
                       r.hasValue = false;
                   },
                   false,
                   {"ERROR: Requested value is not scalar"}},
        // An empty array is marked by a sentinel pointer that must never be read as a value.
        ResultCase{"EmptyArray",
                   [](UA_DataValue& r) {
                       UA_Variant_clear(&r.value);
                       // Length 0 alone does not mark an array, since a scalar has it too; the
                       // sentinel pointer tells them apart. hasValue stays true, so the result
                       // still claims a value.
                       UA_Variant_setArray(&r.value, UA_EMPTY_ARRAY_SENTINEL, 0,
                                           &UA_TYPES[UA_TYPES_DOUBLE]);
                   },
                   false,
                   {"ERROR: Requested value is not scalar"}},
        ResultCase{"Float",
                   [](UA_DataValue& r) {
                       UA_Variant_clear(&r.value);
                       // 42.5 is exact as a float, so the type alone sets this case apart from a
                       // stored one.
                       const float value = 42.5f;
                       UA_Variant_setScalarCopy(&r.value, &value, &UA_TYPES[UA_TYPES_FLOAT]);
                   },
                   false,
                   {"ERROR: Requested value of ns=2;i=1001 is not a Double"}}),
    [](const auto& info) { return info.param.name; });

// Of 25 failures the first ten, nodes 1000 to 1009, get a line each, and the eleventh line counts
// the remaining 25 - 10 = 15.
TEST(ValuesFromResponseLinesTest, ManyFailingValuesWriteAFewLinesAndTheirCount) {
    constexpr std::size_t Nodes = 25;
    HandBuiltResponse response(Nodes);
    std::vector<types::NodeId> nodes;
    for (std::size_t i = 0; i < Nodes; ++i) {
        nodes.emplace_back(2, static_cast<UA_UInt32>(1000 + i));
        const float value = 1.0f;
        UA_Variant_setScalarCopy(&response.result(i).value, &value, &UA_TYPES[UA_TYPES_FLOAT]);
        response.result(i).hasValue = true;
    }

    const testkit::CapturedLog log;
    const auto values = valuesOfOneRead(itemsFor(nodes), response.get());
    const std::vector<std::string> lines = log.lines();

    // A failed value still keeps its place: 25 empty entries, not an empty list.
    EXPECT_EQ(values, std::vector<std::optional<double>>(Nodes));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.front(), "ERROR: Requested value of ns=2;i=1000 is not a Double");
    EXPECT_EQ(lines[9], "ERROR: Requested value of ns=2;i=1009 is not a Double");
    EXPECT_EQ(lines.back(), "ERROR: 15 more values are not a Double");
}

// The line break inside the id has to come out as a backslash and an n, so that one value cannot
// spread over two log lines. The whole text is compared, and its one real line break is the log's
// own at the end.
TEST(ValuesFromResponseLinesTest, DeviceSuppliedNodeIdsAreEscaped) {
    HandBuiltResponse response(1);
    const float value = 1.0f;
    UA_Variant_setScalarCopy(&response.result(0).value, &value, &UA_TYPES[UA_TYPES_FLOAT]);
    response.result(0).hasValue = true;
    const types::NodeId forged(2, std::string("x\nINFO: forged"), false);

    const testkit::CapturedLog log;
    valuesOfOneRead(itemsFor({forged}), response.get());

    EXPECT_EQ(log.str(), "ERROR: Requested value of ns=2;s=x\\nINFO: forged is not a Double\n");
}

// A Read of seven nodes in batches of three: the answers of batches 1 to 3, each built by a step
// that may spoil it.
struct BatchCase {
    std::string name;
    // Gets the good answers and may change, replace or remove any of them.
    std::function<void(std::vector<HandBuiltResponse>&)> spoil;
    std::vector<std::string> lines;
    // Empty when a batch fails: values from the batches before it are dropped as well.
    std::vector<std::optional<double>> values;
};

void PrintTo(const BatchCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchedValuesTest : public testing::TestWithParam<BatchCase> {
protected:
    static constexpr std::size_t Nodes = 7;
    static constexpr std::size_t BatchSize = 3;

    // Node i holds the value i; batch 1 also holds an array, whose line must not be written when
    // a later batch fails.
    static std::vector<HandBuiltResponse> answers() {
        std::vector<HandBuiltResponse> built;
        // Seven nodes in threes give batches of 3, 3 and min(3, 7 - 6) = 1. The reference to a
        // batch is used just until the next emplace_back, which may move the elements.
        for (std::size_t first = 0; first < Nodes; first += BatchSize) {
            HandBuiltResponse& batch = built.emplace_back(std::min(BatchSize, Nodes - first));
            for (std::size_t i = 0; first + i < Nodes && i < BatchSize; ++i) {
                setDouble(batch.result(i), static_cast<double>(first + i));
            }
        }
        const double pair[2] = {1.0, 2.0};
        // Frees the double set above before the array takes its place; hasValue remains set.
        UA_Variant_clear(&built[0].result(1).value);
        UA_Variant_setArrayCopy(&built[0].result(1).value, pair, 2, &UA_TYPES[UA_TYPES_DOUBLE]);
        return built;
    }
};

TEST_P(BatchedValuesTest, AFailedBatchFailsTheWholeReadAndItsLineNamesIt) {
    std::vector<types::NodeId> nodes;
    for (std::size_t i = 0; i < Nodes; ++i) {
        nodes.emplace_back(2, static_cast<UA_UInt32>(1000 + i));
    }
    std::vector<HandBuiltResponse> built = answers();
    GetParam().spoil(built);
    // Collected after spoiling, because the pointers lead into built and would dangle if a batch
    // were removed or the vector grew later.
    std::vector<const UA_ReadResponse*> responses;
    for (const HandBuiltResponse& answer : built) {
        responses.push_back(&answer.get());
    }

    const testkit::CapturedLog log;
    // BatchSize ties answers to nodes: result 1 of the second batch belongs to node 3 + 1 = 4.
    const auto values = opcua::ReadAnswer::values<double>(itemsFor(nodes), responses, BatchSize);

    EXPECT_EQ(log.lines(), GetParam().lines);
    EXPECT_EQ(values, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, BatchedValuesTest,
    testing::Values(BatchCase{"AllAnswered",
                              [](auto&) {},
                              {"ERROR: Requested value is not scalar"},
                              {0.0, std::nullopt, 2.0, 3.0, 4.0, 5.0, 6.0}},
                    // The client sends no batch after a failed one.
                    BatchCase{"SecondFailed",
                              [](auto& built) {
                                  // Leaves two answers, yet the line says 2 of 3: the total
                                  // follows from seven items in threes, not from the answers
                                  // received.
                                  built.pop_back();
                                  built[1] = HandBuiltResponse(0);
                                  built[1].fail(UA_STATUSCODE_BADTIMEOUT);
                              },
                              {"ERROR: Read multiple failed: BadTimeout (batch 2 of 3)"},
                              {}},
                    BatchCase{"LastShort",
                              [](auto& built) { built[2] = HandBuiltResponse(0); },
                              {"ERROR: Returned number of results does not match requested size "
                               "(batch 3 of 3)"},
                              {}}),
    [](const auto& info) { return info.param.name; });

} // namespace

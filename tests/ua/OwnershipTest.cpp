// The descriptor trait and the owners built on it. Under the sanitizer build a value released
// twice or never is an error of its own.

#include "model/DeviceTypes.h"
#include "ua/Array.h"
#include "ua/Owned.h"
#include "ua/TypeOf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Stands for a type without a descriptor. ua::Type must refuse it, so that templates constrained
// by it, such as described below, reject it at compile time.
struct NotALibraryType {};
static_assert(!ua::Type<int>);
static_assert(!ua::Type<NotALibraryType>);
// ResponseOf maps a request to its response at compile time, so a wrong pair stops the build
// before any test runs.
static_assert(std::is_same_v<ua::ResponseOf<UA_ReadRequest>, UA_ReadResponse>);
static_assert(std::is_same_v<ua::ResponseOf<UA_BrowseRequest>, UA_BrowseResponse>);
static_assert(std::is_same_v<ua::ResponseOf<UA_TranslateBrowsePathsToNodeIdsRequest>,
                             UA_TranslateBrowsePathsToNodeIdsResponse>);
static_assert(std::is_same_v<ua::ResponseOf<UA_CallRequest>, UA_CallResponse>);

// Keeps size and descriptor side by side, because the C++ type itself is gone once the entries
// share a vector.
struct Described {
    const UA_DataType* type;
    std::size_t size;
    std::string name;
};

// T cannot be deduced from the arguments and has to be named in the call.
template <ua::Type T> Described described(const char* name) {
    return {&ua::typeOf<T>(), sizeof(T), name};
}

// The name is written out here, apart from the trait, so that a type paired with the
// descriptor of another shows.
TEST(TypeOfTest, EveryTypeHasItsOwnDescriptor) {
    const std::vector<Described> types = {
        described<UA_Double>("Double"),
        described<UA_Float>("Float"),
        described<UA_String>("String"),
        described<UA_NodeId>("NodeId"),
        described<UA_Variant>("Variant"),
        described<UA_DataValue>("DataValue"),
        described<UA_ExtensionObject>("ExtensionObject"),
        described<UA_ReadRequest>("ReadRequest"),
        described<UA_ReadResponse>("ReadResponse"),
        described<UA_BrowseRequest>("BrowseRequest"),
        described<UA_BrowseResponse>("BrowseResponse"),
        described<UA_TranslateBrowsePathsToNodeIdsRequest>("TranslateBrowsePathsToNodeIdsRequest"),
        described<UA_TranslateBrowsePathsToNodeIdsResponse>(
            "TranslateBrowsePathsToNodeIdsResponse"),
        described<UA_CallRequest>("CallRequest"),
        described<UA_CallResponse>("CallResponse"),
        described<UA_Tag>("Tag"),
        described<UA_LookupEntry>("LookupEntry"),
    };
    for (const Described& d : types) {
        SCOPED_TRACE(d.name);
        // The library allocates and copies by memSize, so it must match the C++ struct. Size alone
        // would miss two different types that happen to be equally large, hence the name check as
        // well.
        EXPECT_EQ(d.type->memSize, d.size);
        EXPECT_STREQ(d.type->typeName, d.name.c_str());
    }
}

// Goes by the stored length, since a UA_String has no terminator.
std::string textOf(const UA_String& text) {
    return std::string(reinterpret_cast<const char*>(text.data), text.length);
}

TEST(UaOwnedTest, TakingAValueLeavesTheSourceEmpty) {
    UA_String text = UA_String_fromChars("taken");
    // std::move changes nothing in a plain C struct by itself. The owner has to reset the source,
    // or both would point at the same text.
    const ua::Owned<UA_String> owned(std::move(text));
    EXPECT_EQ(text.data, nullptr);
    EXPECT_EQ(text.length, 0u);
    EXPECT_EQ(textOf(*owned), "taken");
    // Part of the test: had text kept its pointer, the characters would be freed here and once
    // more by owned.
    UA_String_clear(&text);
}

TEST(UaOwnedTest, MovesHandOverTheValueAndReleaseWhatWasHeld) {
    ua::Owned<UA_String> first(UA_String_fromChars("first"));
    ua::Owned<UA_String> second(std::move(first));
    // An owner that was moved from still holds a value, an empty one, so it may be read and is
    // destroyed like any other.
    EXPECT_EQ(first->length, 0u);
    EXPECT_EQ(textOf(*second), "first");

    ua::Owned<UA_String> third(UA_String_fromChars("third"));
    // third already holds a text of its own, which the assignment must release before taking the
    // new one. No check below sees a leak; that is left to the sanitizer.
    third = std::move(second);
    EXPECT_EQ(second->length, 0u);
    EXPECT_EQ(textOf(*third), "first");

    // Moving an owner onto itself must keep the value. Releasing the old value first would free
    // the very text that is about to be taken.
    ua::Owned<UA_String>& same = third;
    third = std::move(same);
    EXPECT_EQ(textOf(*third), "first");
}

// Two allocations hang below the response: the results array and the double inside results[1].
// Freeing the array alone would leak the double.
TEST(UaOwnedTest, ANestedResponseIsReleasedWhole) {
    UA_ReadResponse response;
    UA_ReadResponse_init(&response);
    // UA_Array_new initialises its elements, so results[0] is an empty value that can be released
    // although nothing is ever stored in it.
    response.results = static_cast<UA_DataValue*>(UA_Array_new(2, &ua::typeOf<UA_DataValue>()));
    response.resultsSize = 2;
    const double value = 1.5;
    ASSERT_EQ(
        UA_Variant_setScalarCopy(&response.results[1].value, &value, &ua::typeOf<UA_Double>()),
        UA_STATUSCODE_GOOD);
    const ua::Owned<UA_ReadResponse> owned(std::move(response));
    EXPECT_EQ(response.results, nullptr);
    ASSERT_EQ(owned->resultsSize, 2u);
    EXPECT_EQ(*static_cast<const double*>(owned->results[1].value.data), 1.5);
}

// The descriptor follows from the type alone: no caller can hand an owner another one.
static_assert(!std::is_constructible_v<ua::Owned<UA_String>, const UA_DataType&>);
static_assert(!std::is_constructible_v<ua::Owned<UA_Tag>, const UA_DataType&>);

// As the client and the fuzzers use it: an empty owner the library decodes into.
TEST(UaOwnedTest, AnEmptyOwnerTakesWhatTheLibraryDecodesIntoIt) {
    // One owner is encoded and another decoded into. get() hands the library a pointer to fill,
    // and whatever it allocates there is released by the owner.
    ua::Owned<UA_ReadResponse> sent;
    sent->results = static_cast<UA_DataValue*>(UA_Array_new(2, &ua::typeOf<UA_DataValue>()));
    sent->resultsSize = 2;
    const double value = 2.5;
    ASSERT_EQ(UA_Variant_setScalarCopy(&sent->results[1].value, &value, &ua::typeOf<UA_Double>()),
              UA_STATUSCODE_GOOD);
    // Setting the variant does not set this flag, and the encoder writes a value only where it is
    // set. Without it the double would be lost on the wire, as results[0] shows by staying without
    // a value.
    sent->results[1].hasValue = true;
    // Being empty, wire makes UA_encodeBinary allocate a buffer of the needed size, which wire
    // then owns.
    ua::Owned<UA_ByteString> wire;
    ASSERT_EQ(UA_encodeBinary(sent.get(), &ua::typeOf<UA_ReadResponse>(), wire.get()),
              UA_STATUSCODE_GOOD);

    ua::Owned<UA_ReadResponse> received;
    EXPECT_EQ(received->resultsSize, 0u);
    EXPECT_EQ(received->results, nullptr);
    ASSERT_EQ(UA_decodeBinary(wire.get(), received.get(), &ua::typeOf<UA_ReadResponse>(), nullptr),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(received->resultsSize, 2u);
    EXPECT_FALSE(received->results[0].hasValue);
    ASSERT_TRUE(UA_Variant_hasScalarType(&received->results[1].value, &ua::typeOf<UA_Double>()));
    EXPECT_EQ(*static_cast<const double*>(received->results[1].value.data), 2.5);
}

// Builds the array and each text with the library's allocator, because the returned ua::Array
// takes over both and releases them. The texts pass through c_str(), so a zero byte would end one
// early.
ua::Array<UA_String> texts(std::vector<std::string> values) {
    auto* data = static_cast<UA_String*>(UA_Array_new(values.size(), &ua::typeOf<UA_String>()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        data[i] = UA_String_fromChars(values[i].c_str());
    }
    return ua::Array<UA_String>(data, values.size());
}

// Copies the elements out, so the result can be compared as a plain vector and does not depend on
// the array.
std::vector<std::string> textsOf(const ua::Array<UA_String>& array) {
    std::vector<std::string> values;
    for (const UA_String& text : array.items()) {
        values.push_back(textOf(text));
    }
    return values;
}

TEST(UaArrayTest, MovesHandOverTheElementsAndReleaseWhatWasHeld) {
    ua::Array<UA_String> first = texts({"a", "b"});
    ua::Array<UA_String> second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_TRUE(first.items().empty());
    // The outer parentheses are needed: braces do not stop the preprocessor from splitting macro
    // arguments at a comma.
    EXPECT_EQ(textsOf(second), (std::vector<std::string>{"a", "b"}));

    ua::Array<UA_String> third = texts({"c"});
    // The array holding "c" must be released here, element and storage, before the new one takes
    // its place.
    third = std::move(second);
    EXPECT_EQ(second.size(), 0u);
    EXPECT_EQ(textsOf(third), (std::vector<std::string>{"a", "b"}));
}

// The library hands out an empty array as a sentinel pointer that must never be read.
TEST(UaArrayTest, EmptyArraysGiveNoElements) {
    const ua::Array<UA_String> sentinel(static_cast<UA_String*>(UA_EMPTY_ARRAY_SENTINEL), 0);
    EXPECT_TRUE(sentinel.items().empty());
    // items() replaces the sentinel with null, so code that looks at the pointer instead of the
    // size does not meet an unreadable address. Destroying the two arrays must likewise cope with
    // a sentinel and with no data.
    EXPECT_EQ(sentinel.items().data(), nullptr);
    const ua::Array<UA_String> none;
    EXPECT_TRUE(none.items().empty());
}

} // namespace

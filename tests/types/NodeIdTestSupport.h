/*
 * Captures what an action logs and checks ids, in wrapped and raw UA form, against the invalid
 * state for the NodeId tests. loggedDuring is the base: expectInvalidState reads the getters
 * through it to keep their reports quiet.
 */
#pragma once

#include "testkit/CapturedLog.h"
#include "types/NodeId.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// What the action logs.
template <typename Action> std::string loggedDuring(Action&& action) {
    // Must exist before the action runs, and is read before it goes out of scope.
    const testkit::CapturedLog log;
    action();
    return log.str();
}

// The getters report on invalid ids; their lines are not what this check is about.
inline void expectInvalidState(const types::NodeId& id, const std::string& label) {
    // Every starting value differs from the expected one, so a skipped read fails.
    std::uint16_t ns = 0;
    types::NodeId::IdentifierType type = types::NodeId::IdentifierType::Numeric;
    std::uint32_t numeric = 1;
    bool hasGuid = true;
    bool hasString = true;
    loggedDuring([&] {
        ns = id.getNamespace();
        type = id.getIdentifier();
        numeric = id.getNumeric();
        hasGuid = id.getGuid() != nullptr;
        hasString = id.getStringOrByteString() != nullptr;
    });
    EXPECT_FALSE(id.isValid()) << label;
    EXPECT_EQ(ns, 0xFFFF) << label;
    EXPECT_EQ(type, types::NodeId::IdentifierType::Unknown) << label;
    EXPECT_EQ(numeric, 0u) << label;
    EXPECT_FALSE(hasGuid) << label;
    EXPECT_FALSE(hasString) << label;
}

inline int rawIdentifierType(const UA_NodeId& id) {
    int type;
    // Copies the raw value, which need not be a named enumerator.
    std::memcpy(&type, &id.identifierType, sizeof type);
    return type;
}

inline void expectInvalidUa(const UA_NodeId& id) {
    EXPECT_EQ(id.namespaceIndex, 0xFFFF);
    EXPECT_EQ(rawIdentifierType(id), 255);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&id.identifier);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], 0) << "identifier byte " << i;
    }
}

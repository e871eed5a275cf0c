#include "opcua/ClientStderrLog.h"

#include "util/DeviceText.h"
#include "util/Log.h"

#include <cstdio>
#include <utility>

namespace opcua {

namespace {

// A message quotes what the server sent; cut well below the kilobyte after which logger splits a
// line into records, so that no record of a message can start with text the server chose.
constexpr std::size_t MessageLimit = 900;

const char* levelName(UA_LogLevel level) {
    if (level >= UA_LOGLEVEL_FATAL) {
        return "fatal";
    }
    return level >= UA_LOGLEVEL_ERROR ? "error" : "warn";
}

const char* categoryName(UA_LogCategory category) {
    static const char* const names[UA_LOGCATEGORIES] = {
        "network",  "channel",        "session",   "server", "client",
        "userland", "securitypolicy", "eventloop", "pubsub", "discovery"};
    const auto index = static_cast<unsigned>(category);
    return index < UA_LOGCATEGORIES ? names[index] : "other";
}

std::string format(const char* msg, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, msg, sizing);
    va_end(sizing);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), msg, args);
    text.pop_back();
    // Messages quote what the server sent (its host name, its strings): one record each.
    return util::DeviceText::escape(text, MessageLimit);
}

} // namespace

ClientStderrLog::ClientStderrLog() : library{&ClientStderrLog::log, this, nullptr} {}

void ClientStderrLog::holdBack() {
    holding = true;
}

void ClientStderrLog::writeHeld() {
    holding = false;
    for (const std::string& record : held) {
        util::log::toStandardError(record);
    }
    if (notHeld > 0) {
        util::log::toStandardError("open62541: " + std::to_string(notHeld) +
                                   " more messages during the connect\n");
    }
    dropHeld();
}

void ClientStderrLog::dropHeld() {
    holding = false;
    held.clear();
    notHeld = 0;
}

void ClientStderrLog::log(void* context, UA_LogLevel level, UA_LogCategory category,
                          const char* msg, va_list args) {
    if (level < UA_LOGLEVEL_WARNING) {
        return;
    }
    static_cast<ClientStderrLog*>(context)->emit(std::string("open62541 ") + levelName(level) +
                                                 "/" + categoryName(category) + ": " +
                                                 format(msg, args) + "\n");
}

void ClientStderrLog::emit(std::string record) {
    if (!holding) {
        util::log::toStandardError(record);
    } else if (held.size() < MaxHeldRecords) {
        held.push_back(std::move(record));
    } else {
        ++notHeld;
    }
}

} // namespace opcua

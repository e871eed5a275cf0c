#include "check/CheckSettings.h"

#include "util/Log.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace check {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> KnownNames{
    "PRE_UPDATE_ATTEMPTS",       "PRE_UPDATE_PAUSE",      "PRE_UPDATE_TIME_LIMIT",
    "PRE_UPDATE_KEEP",           "PRE_UPDATE_ON_FAILURE", CheckSettings::WaitName,
    CheckSettings::OnFailureName};

constexpr std::string_view Blanks = " \t";

bool plainCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_.,:/+-").find(c) != std::string_view::npos;
}

} // namespace

std::optional<unsigned> CheckSettings::wholeNumber(std::string_view text, unsigned max) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    if (text.size() > 9) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char c : text) {
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > max) {
        return std::nullopt;
    }
    return number;
}

CheckSettings::Line CheckSettings::parseLine(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    text = text.substr(first, text.find_last_not_of(Blanks) - first + 1);
    if (text.front() == '#') {
        return {};
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return {false, {}, {}};
    }
    const std::string_view name = text.substr(0, equals);
    std::string_view value = text.substr(equals + 1);
    if (std::find(KnownNames.begin(), KnownNames.end(), name) == KnownNames.end()) {
        return {false, {}, {}};
    }
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
        if (value.find('\'') != std::string_view::npos) {
            return {false, {}, {}};
        }
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        if (value.find_first_of("\"$`\\") != std::string_view::npos) {
            return {false, {}, {}};
        }
    } else if (!std::all_of(value.begin(), value.end(), plainCharacter)) {
        return {false, {}, {}};
    }
    return {true, std::string(name), std::string(value)};
}

CheckSettings CheckSettings::read(const fs::path& file) {
    const RawValues raw = readValues(file);
    CheckSettings settings;
    if (raw.wait && !raw.wait->empty()) {
        if (const std::optional<unsigned> seconds = wholeNumber(*raw.wait, MaxWait)) {
            settings.wait = *seconds;
        } else {
            util::log::warning(WaitName, "='", *raw.wait, "' in ", file.string(),
                               " is not a whole number from 0 to ", MaxWait, "; using ",
                               DefaultWait);
        }
    }
    if (raw.onFailure && !raw.onFailure->empty()) {
        if (*raw.onFailure == "rollback" || *raw.onFailure == "warn") {
            settings.failure = *raw.onFailure;
        } else {
            util::log::warning(OnFailureName, "='", *raw.onFailure, "' in ", file.string(),
                               " is neither rollback nor warn; using rollback");
        }
    }
    return settings;
}

CheckSettings::RawValues CheckSettings::readValues(const fs::path& file) {
    RawValues raw;
    std::error_code error;
    std::ifstream input;
    if (fs::is_regular_file(fs::status(file, error))) {
        input.open(file);
    }
    if (!input.is_open()) {
        if (fs::symlink_status(file, error).type() != fs::file_type::not_found) {
            util::log::warning(file.string(), " could not be read as settings; using the defaults");
        }
        return raw;
    }
    std::string text;
    for (unsigned number = 1; std::getline(input, text); ++number) {
        const Line line = parseLine(text);
        if (!line.valid) {
            util::log::warning("line ", number, " of ", file.string(),
                               " is not a setting and is ignored: ", text);
        } else if (line.name == WaitName) {
            raw.wait = line.value;
        } else if (line.name == OnFailureName) {
            raw.onFailure = line.value;
        }
    }
    return raw;
}

std::optional<std::string> CheckSettings::named(std::string_view name) const {
    if (name == "wait") {
        return std::to_string(wait);
    }
    if (name == "on-failure") {
        return failure;
    }
    return std::nullopt;
}

} // namespace check

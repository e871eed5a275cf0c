/*
 * Reads NAME=VALUE settings without a shell. read() passes each line to parseLine(), which checks
 * the name against KnownNames, checks the value's quoting and strips the quotes; accepted pairs go
 * into the map that value() searches. Rejected lines are logged with their number and skipped, so
 * one bad line does not cost the others. Checking what a value means is left to the caller, with
 * wholeNumber() as the helper for numeric ones.
 */
#include "settings/SettingsFile.h"

#include "util/Log.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

namespace settings {
namespace {

namespace fs = std::filesystem;

// A name missing here makes parseLine() reject its lines, so value() finds nothing for it. A new
// setting needs an entry and a larger array size.
constexpr std::array<std::string_view, 13> KnownNames{
    // pre-update-hook
    "PRE_UPDATE_ATTEMPTS", "PRE_UPDATE_PAUSE", "PRE_UPDATE_TIME_LIMIT", "PRE_UPDATE_KEEP",
    "PRE_UPDATE_ON_FAILURE",
    // post-update-check
    "PRE_UPDATE_CHECK_WAIT", "PRE_UPDATE_CHECK_ON_FAILURE",
    // the session to the device, for pre-update and post-update-check
    "PRE_UPDATE_SECURITY", "PRE_UPDATE_DEVICE_CERTIFICATE", "PRE_UPDATE_USER",
    "PRE_UPDATE_PASSWORD_FILE", "PRE_UPDATE_CERTIFICATE", "PRE_UPDATE_PRIVATE_KEY"};

constexpr std::string_view Blanks = " \t";

bool plainCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_.,:/+-").find(c) != std::string_view::npos;
}

} // namespace

std::span<const std::string_view> SettingsFile::knownNames() {
    return KnownNames;
}

std::optional<unsigned> SettingsFile::wholeNumber(std::string_view text, unsigned max) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // For "000" the search finds no other digit and returns npos; min() then limits the cut to the
    // whole text, which leaves it empty and gives 0.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the loop below cannot
    // overflow. Zeros are stripped first so that they do not count towards the nine.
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

SettingsFile::Line SettingsFile::parseLine(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // Only the ends are trimmed. Blanks around the equals sign stay, so "NAME = x" fails the name
    // lookup.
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
        // A shell would give these characters a meaning inside double quotes, so the line is
        // refused instead of being read differently here: "a b" yields a b, while "a$b" is not
        // valid.
        if (value.find_first_of("\"$`\\") != std::string_view::npos) {
            return {false, {}, {}};
        }
    } else if (!std::all_of(value.begin(), value.end(), plainCharacter)) {
        return {false, {}, {}};
    }
    return {true, std::string(name), std::string(value)};
}

SettingsFile SettingsFile::read(const fs::path& file) {
    SettingsFile settings;
    settings.origin = file.string();
    std::error_code error;
    std::ifstream input;
    // The type is checked before opening because opening a FIFO could block. status() follows
    // links, so a link to a regular file is accepted.
    if (fs::is_regular_file(fs::status(file, error))) {
        input.open(file);
    }
    if (!input.is_open()) {
        // symlink_status() does not follow links, so a dangling link gets the warning, while a
        // path that does not exist stays silent.
        if (fs::symlink_status(file, error).type() != fs::file_type::not_found) {
            util::log::warning(file.string(), " could not be read as settings; using the defaults");
        }
        return settings;
    }
    std::string text;
    for (unsigned number = 1; std::getline(input, text); ++number) {
        Line line = parseLine(text);
        if (!line.valid) {
            util::log::warning("line ", number, " of ", file.string(),
                               " is not a setting and is ignored: ", text);
        } else if (!line.name.empty()) {
            settings.values[line.name] = std::move(line.value);
        }
    }
    return settings;
}

std::optional<std::string> SettingsFile::value(std::string_view name) const {
    const auto found = values.find(name);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace settings

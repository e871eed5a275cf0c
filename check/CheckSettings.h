#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace check {

// The check's settings in the file pre-update-hook reads its own from, read line by line with
// the hook's grammar (setting_line): blank, a comment, or NAME=VALUE with a name of the hook or
// of the check and a plain, '...' or "..." value. Another line, or a value that is not valid,
// gets a warning line and changes nothing.
class CheckSettings {
public:
    static constexpr const char* DefaultPath = "/etc/default/pre-update";
    static constexpr unsigned DefaultWait = 300;
    static constexpr unsigned MaxWait = 86400;
    static constexpr const char* WaitName = "PRE_UPDATE_CHECK_WAIT";
    static constexpr const char* OnFailureName = "PRE_UPDATE_CHECK_ON_FAILURE";

    // The defaults, when the file is missing.
    static CheckSettings read(const std::filesystem::path& file);

    // Seconds the check retries the connection while the measurement service starts.
    unsigned waitSeconds() const { return wait; }
    // rollback or warn: what an integration does when the check fails.
    const std::string& onFailure() const { return failure; }

    // The value `--setting NAME` prints: wait or on-failure; nothing for another name.
    std::optional<std::string> named(std::string_view name) const;

    // A whole number from 0 to max, leading zeros allowed, as the hook's in_range takes it.
    static std::optional<unsigned> wholeNumber(std::string_view text, unsigned max);

    // One line of the file as the hook's setting_line reads it: valid for a blank line, a comment
    // or a setting of the hook or the check (then name and value, unquoted); not valid otherwise.
    struct Line {
        bool valid = true;
        std::string name;
        std::string value;
    };
    static Line parseLine(std::string_view text);

private:
    // The last value of each of the check's settings in the file, not yet validated.
    struct RawValues {
        std::optional<std::string> wait;
        std::optional<std::string> onFailure;
    };
    static RawValues readValues(const std::filesystem::path& file);

    unsigned wait = DefaultWait;
    std::string failure = "rollback";
};

} // namespace check

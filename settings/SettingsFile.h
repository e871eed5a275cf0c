#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings {

// /etc/default/pre-update, read line by line and never run, with the grammar pre-update-hook
// reads it with (its setting_line): blank, a comment, or NAME=VALUE with a name of one of the
// programs that share the file and a plain, '...' or "..." value. Any other line gets a warning
// and changes nothing; the last line of a name wins.
class SettingsFile {
public:
    static constexpr const char* DefaultPath = "/etc/default/pre-update";

    // Every name the file may hold, whichever program reads it, so that none warns about
    // another's lines.
    static std::span<const std::string_view> knownNames();

    // Nothing is set when the file is missing; a file that cannot be read gets a warning.
    static SettingsFile read(const std::filesystem::path& file);

    // The value as written, unquoted and not yet validated; nothing when the file sets none.
    std::optional<std::string> value(std::string_view name) const;
    // The file's path, for the lines that name a bad value.
    const std::string& path() const { return origin; }

    // A whole number from 0 to max, leading zeros allowed, as the hook's in_range takes it.
    static std::optional<unsigned> wholeNumber(std::string_view text, unsigned max);

    // One line of the file: valid for a blank line, a comment or a known setting (then name and
    // value, unquoted); not valid otherwise.
    struct Line {
        bool valid = true;
        std::string name;
        std::string value;
    };
    static Line parseLine(std::string_view text);

private:
    std::string origin;
    std::map<std::string, std::string, std::less<>> values;
};

} // namespace settings

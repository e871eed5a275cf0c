#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace util {

// Text that came from the device, written into a log line. Control characters, backslashes and
// bytes that are not valid UTF-8 are escaped (\n, \t, \r, \\, \xHH), so that one line stays one
// system-log record and a device cannot forge another or send terminal escapes. Long text is cut:
// logger splits a line of more than about 1 KiB into records, and a device could place a forged
// record at the cut.
class DeviceText {
public:
    // Escaped characters of one device text in a line; a line names at most three.
    static constexpr std::size_t Limit = 200;

    explicit DeviceText(std::string_view text) : text(text) {}

    // The escaped text, cut after at most limit characters and then marked "...(<n> bytes)".
    static std::string escape(std::string_view text, std::size_t limit = Limit);

    friend std::ostream& operator<<(std::ostream& out, const DeviceText& device) {
        return out << escape(device.text);
    }

private:
    std::string_view text;
};

} // namespace util

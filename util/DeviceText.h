#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace util {

// Text that came from the device, written into a log line. Control characters, backslashes and
// bytes that are not valid UTF-8 are escaped (\n, \t, \r, \\, \xHH), so that one line stays one
// system-log record and a device cannot forge another or send terminal escapes.
class DeviceText {
public:
    explicit DeviceText(std::string_view text) : text(text) {}

    static std::string escape(std::string_view text);

    friend std::ostream& operator<<(std::ostream& out, const DeviceText& device) {
        return out << escape(device.text);
    }

private:
    std::string_view text;
};

} // namespace util

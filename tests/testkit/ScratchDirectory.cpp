/*
 * Makes a uniquely named directory below the system's temporary one and removes it again.
 */
#include "testkit/ScratchDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testkit {

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // mkdtemp() has put the real name into pattern in place of the X's.
    directory = std::filesystem::canonical(pattern);
}

ScratchDirectory::~ScratchDirectory() {
    // A destructor must not throw, so a failed removal is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

} // namespace testkit

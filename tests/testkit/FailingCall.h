#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testkit {

// Runs body in a child process in which every call of one system call fails with the given error,
// and returns what body reported (empty: all well). Nothing when the filter cannot be installed:
// user-mode emulation keeps seccomp to itself.
std::optional<std::string> withFailingCall(long call, int error,
                                           const std::function<std::string()>& body);

} // namespace testkit

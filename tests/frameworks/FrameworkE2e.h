#pragma once

#include "E2eFixture.h"
#include "HookDeployment.h"
#include "testkit/ScratchDirectory.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace frameworks {

// An update framework run for real in a sandbox: skipped where it cannot run, its keys and
// updates made once per test suite, each update launched with the framework's driver as the
// sandbox's tool and its wall time printed and recorded.
class FrameworkE2e : public e2e::E2eFixture {
public:
    static void TearDownTestSuite();

protected:
    // What sets one update framework's tests apart; every path is relative to the framework's own
    // folder here.
    struct Framework {
        // Its folder in tests/frameworks and in packaging/examples.
        std::string folder;
        // Skipped without these.
        std::vector<std::string> programs;
        // Makes the keys and updates into a scratch folder: bash SCRIPT FOLDER ARGUMENTS...
        std::string makeScript;
        std::vector<std::string> makeArguments;
        // The sandbox's tool; the file it leaves the framework's own wall time in, in
        // microseconds; what was timed, e.g. "rauc install", which names the recorded property.
        std::string driver;
        std::string timingFile;
        std::string timed;
    };

    explicit FrameworkE2e(Framework framework);

    void SetUp() override;

    // The folder the make script filled.
    static const std::filesystem::path& madeFiles();
    // The shipped examples of a framework (packaging/examples/FOLDER), and of this one.
    static std::filesystem::path examplesOf(const std::string& folder);
    std::filesystem::path examplesDirectory() const;
    // A setup command running one of the framework's scripts.
    std::string scriptCommand(const std::string& name,
                              const std::vector<std::string>& arguments) const;

    // Runs the driver after the setup commands that are not empty, in order.
    e2e::SandboxRun runUpdate(e2e::SandboxOptions options,
                              std::initializer_list<std::string> setup);

private:
    std::string script(const std::string& name) const;
    std::string whyCannotRun() const;
    void makeFiles() const;
    double frameworkMilliseconds(const e2e::SandboxRun& run) const;

    Framework framework;
    static inline std::unique_ptr<testkit::ScratchDirectory> made;
    static inline std::string whyNothingMade;
};

} // namespace frameworks

/*
 * Prepares and runs updates of one framework inside the sandbox. SetUp first decides whether the
 * test can run, then makes the keys and updates once and keeps them in static members for the
 * other tests of the suite. A test then calls runUpdate, which joins the setup commands, launches
 * the driver and records the time it measured.
 */
#include "FrameworkE2e.h"

#include "testkit/PlantedPaths.h"
#include "testkit/ShellCommand.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <utility>

namespace frameworks {

namespace fs = std::filesystem;

// The static members belong to this base class and are shared by the suites derived from it.
// Clearing both lets the next suite in the same program make its own files.
void FrameworkE2e::TearDownTestSuite() {
    made.reset();
    whyNothingMade.clear();
}

FrameworkE2e::FrameworkE2e(Framework framework) : framework(std::move(framework)) {}

void FrameworkE2e::SetUp() {
    const std::string why = whyCannotRun();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    E2eFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before files are made.
    if (IsSkipped()) {
        return;
    }
    // After a failed attempt made is still null but the reason is set, so later tests go straight
    // to the assertion and report it again.
    if (!made && whyNothingMade.empty()) {
        makeFiles();
    }
    ASSERT_NE(made, nullptr) << framework.makeScript << " failed:\n" << whyNothingMade;
}

const fs::path& FrameworkE2e::madeFiles() {
    return made->path();
}

fs::path FrameworkE2e::examplesOf(const std::string& folder) {
    // Goes up two folders from tests/frameworks to the root of the source tree.
    return fs::path(frameworksDirectory()).parent_path().parent_path() / "packaging" / "examples" /
           folder;
}

fs::path FrameworkE2e::examplesDirectory() const {
    return examplesOf(framework.folder);
}

std::string FrameworkE2e::script(const std::string& name) const {
    return frameworksDirectory() + "/" + framework.folder + "/" + name;
}

std::string FrameworkE2e::scriptCommand(const std::string& name,
                                        const std::vector<std::string>& arguments) const {
    // The script and each argument are quoted separately, so spaces in a path do not split it.
    std::string command = "bash " + testkit::shellQuoted(script(name));
    for (const std::string& argument : arguments) {
        command.append(" ").append(testkit::shellQuoted(argument));
    }
    return command;
}

e2e::SandboxRun FrameworkE2e::runUpdate(e2e::SandboxOptions options,
                                        std::initializer_list<std::string> setup) {
    std::string joined;
    for (const std::string& command : setup) {
        if (!command.empty()) {
            // The commands {"a", "", "b"} become "a && b": a failing command keeps the later ones
            // from running, and an empty one leaves no stray "&&".
            joined += (joined.empty() ? "" : " && ") + command;
        }
    }
    e2e::SandboxRun run = launch(options.withSetup(joined).withTool(script(framework.driver)));
    const double millis = frameworkMilliseconds(run);
    std::cout << "[ " << std::left << std::setw(8) << framework.folder << " ] " << framework.timed
              << " took " << millis << " ms (wall)\n";
    std::string property = framework.timed + "_ms";
    // "mender install" is recorded as mender_install_ms.
    std::replace(property.begin(), property.end(), ' ', '_');
    RecordProperty(property, std::to_string(millis));
    return run;
}

std::string FrameworkE2e::whyCannotRun() const {
    for (const std::string& program : framework.programs) {
        std::string why = whyFrameworksCannotRun(program.c_str());
        if (!why.empty()) {
            return why;
        }
    }
    return {};
}

// Once per suite, and not again after a failure: every test of the suite would fail alike.
void FrameworkE2e::makeFiles() const {
    auto directory = std::make_unique<testkit::ScratchDirectory>("pre-update-" + framework.folder);
    // The scratch folder comes first, before the framework's own arguments.
    std::vector<std::string> arguments{directory->path().string()};
    arguments.insert(arguments.end(), framework.makeArguments.begin(),
                     framework.makeArguments.end());
    const testkit::CommandResult result =
        testkit::runCommand(scriptCommand(framework.makeScript, arguments));
    if (result.status == 0) {
        // The folder is kept only on success; otherwise the local pointer is the last owner and
        // drops it on return.
        made = std::move(directory);
    } else {
        whyNothingMade = "exit status " + std::to_string(result.status) + "\n" + result.output;
    }
}

double FrameworkE2e::frameworkMilliseconds(const e2e::SandboxRun& run) const {
    const std::string micros = testkit::contentOf(run.outputDirectory() / framework.timingFile);
    // The file holds microseconds: 2500000 gives 2500 ms. Without a time the result is -1.
    return micros.empty() ? -1.0 : std::stod(micros) / 1000.0;
}

} // namespace frameworks

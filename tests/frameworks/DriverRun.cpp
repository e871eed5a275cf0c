/*
 * Gives access to the files a driver script left in the output folder of a finished run, as text,
 * as a number or as a plain yes or no.
 */
#include "DriverRun.h"

#include "testkit/PlantedPaths.h"

#include <filesystem>
#include <utility>

namespace frameworks {

DriverRun::DriverRun(e2e::SandboxRun run) : run(std::move(run)) {}

std::string DriverRun::output(const std::string& name) const {
    return testkit::contentOf(run.outputDirectory() / name);
}

int DriverRun::statusIn(const std::string& name) const {
    const std::string text = output(name);
    // Text that does not start with a number makes std::stoi throw.
    return text.empty() ? -1 : std::stoi(text);
}

bool DriverRun::left(const std::string& name) const {
    return std::filesystem::exists(run.outputDirectory() / name);
}

} // namespace frameworks

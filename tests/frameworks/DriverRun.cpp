/*
 * Turns what a finished update run left on disk into values a test can compare. Text goes through
 * output(), on which statusIn() and bootEnvironment() build, so a missing file reads as empty
 * text, as -1 or as an empty map. logged() and expectedCheckSummary() write lines in one common
 * form, so a test can look for the second's result in the first's.
 */
#include "DriverRun.h"

#include "DumpedCounter.h"
#include "SyslogRecord.h"
#include "testkit/PlantedPaths.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

namespace frameworks {

DriverRun::DriverRun(e2e::SandboxRun run) : run(std::move(run)) {}

std::string DriverRun::output(const std::string& name) const {
    return testkit::contentOf(run.outputDirectory() / name);
}

int DriverRun::statusIn(const std::string& name) const {
    const std::string text = output(name);
    // stoi stops at the first character after the digits, so "0\n" gives 0; text without a leading
    // number throws.
    return text.empty() ? -1 : std::stoi(text);
}

bool DriverRun::left(const std::string& name) const {
    return std::filesystem::exists(run.outputDirectory() / name);
}

std::map<std::string, std::string> DriverRun::bootEnvironment() const {
    std::map<std::string, std::string> variables;
    std::istringstream in(output("bootenv"));
    for (std::string line; std::getline(in, line);) {
        // The first '=' splits the line, so A=b=c gives A the value b=c.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            variables[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return variables;
}

std::vector<std::string> DriverRun::logged() const {
    if (!std::filesystem::exists(run.syslog())) {
        return run.loggerInvocations();
    }
    std::vector<std::string> lines;
    for (const e2e::SyslogRecord& record : e2e::SyslogRecord::readAll(run.syslog())) {
        lines.push_back("-t " + record.tag + " -p " + record.facility + "." + record.priority +
                        " -- " + record.message);
    }
    return lines;
}

std::string DriverRun::expectedCheckSummary() const {
    std::map<std::string, double> after;
    for (const e2e::DumpedCounter& counter :
         e2e::DumpedCounter::readAll(run.outputDirectory() / "after-update.tsv")) {
        after.emplace(counter.path, counter.value);
    }
    const std::vector<e2e::DumpedCounter> before = e2e::DumpedCounter::readAll(run.simulatorDump());
    std::size_t missing = 0;
    std::size_t backwards = 0;
    for (const e2e::DumpedCounter& counter : before) {
        const auto live = after.find(counter.path);
        // Equal values count as kept, and a counter found only after the update is ignored.
        if (live == after.end()) {
            ++missing;
        } else if (live->second < counter.value) {
            ++backwards;
        }
    }
    const bool kept = missing == 0 && backwards == 0;
    // With 5 counters and one gone, the line ends in "1 missing, none went backwards" and has
    // priority err.
    return std::string("-t post-update-check -p daemon.") +
           (kept ? "info -- INFO: " : "err -- ERROR: ") + "Checked " +
           std::to_string(before.size()) + " counters against /var/meas/energy.db: " +
           (missing == 0 ? std::string("all present") : std::to_string(missing) + " missing") +
           ", " +
           (backwards == 0 ? std::string("none went backwards")
                           : std::to_string(backwards) + " went backwards");
}

} // namespace frameworks

#pragma once

#include "collect/DeviceCounters.h"
#include "db/PersistenceData.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace check {

class Verdict;

// One check after an update: the reference snapshot, the device's counters (retrying the
// connection for up to the wait while the measurement service starts), the verdict and its lines.
class CheckRun {
public:
    // Exit statuses.
    static constexpr int Kept = 0;
    static constexpr int NotKept = 1;
    static constexpr int NoVerdict = 2;

    static constexpr const char* NotAnsweringLine =
        "The device does not answer yet; trying again for up to ";

    struct Options {
        // The snapshot named on the command line, if any.
        std::optional<std::filesystem::path> snapshot;
        unsigned waitSeconds = 0;
        std::filesystem::path directory = "/var/meas";
        std::string databaseName = "energy.db";
        std::string endpoint;
        // Nothing when the settings cannot give a session: every attempt fails.
        std::optional<opcua::ClientSecurity> security = opcua::ClientSecurity();
    };

    explicit CheckRun(Options options);

    // The exit status.
    int execute();

    // The line naming one counter: its browse path, or its address when no path maps to it.
    static std::string counterName(const db::PersistenceData& record);
    // Exactly, so that two different values never read the same.
    static std::string exactly(double value);
    static std::string summary(const Verdict& verdict, const std::filesystem::path& reference);

private:
    using Records = std::vector<db::PersistenceData>;

    std::optional<Records> reference(std::filesystem::path& chosen) const;
    std::optional<Records> live() const;
    std::optional<Records> attempt() const;
    static void report(const Verdict& verdict, const std::filesystem::path& reference);

    Options options;
};

} // namespace check

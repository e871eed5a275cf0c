// bench-phases: times the phases of a collection run in one process against the simulated
// device, for each device size and database directory, and writes one row per phase.
//
//   bench-phases --out FILE [--modules 0,2,32] [--repetitions N] --db-dir LABEL=DIR...
//   bench-phases --out FILE --endpoint URL --modules M --counters N --db-dir LABEL=DIR
//
// The first form serves the device from this process; the second uses a device already
// listening at URL (for runs under callgrind, where only this process should be measured).
// Exits non-zero when a run does not deliver every counter in one Read and one transaction.

#include "CommitCounter.h"
#include "PhaseClock.h"
#include "RunPhases.h"
#include "sim/DeviceSimulator.h"

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct DbDir {
    std::string label;
    std::filesystem::path dir;
};

struct Options {
    std::string out;
    std::vector<unsigned> modules{0, 2};
    unsigned repetitions = 1;
    std::vector<DbDir> dbDirs;
    std::string endpoint;
    std::size_t counters = 0;
};

std::vector<unsigned> parseList(const std::string& text) {
    std::vector<unsigned> values;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        values.push_back(static_cast<unsigned>(std::stoul(item)));
    }
    return values;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--out") {
            options.out = value;
        } else if (name == "--modules") {
            options.modules = parseList(value);
        } else if (name == "--repetitions") {
            options.repetitions = static_cast<unsigned>(std::stoul(value));
        } else if (name == "--db-dir" && value.find('=') != std::string::npos) {
            options.dbDirs.push_back(
                {value.substr(0, value.find('=')), value.substr(value.find('=') + 1)});
        } else if (name == "--endpoint") {
            options.endpoint = value;
        } else if (name == "--counters") {
            options.counters = std::stoul(value);
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (argc % 2 == 0 || options.out.empty() || options.dbDirs.empty()) {
        throw std::invalid_argument("--out and at least one --db-dir are required");
    }
    return options;
}

void expect(bool holds, const std::string& what) {
    if (!holds) {
        throw std::runtime_error(what);
    }
}

void check(const RunPhases::Outcome& outcome, std::size_t counters) {
    const std::string got = std::to_string(outcome.nodes) + " nodes, " +
                            std::to_string(outcome.values) + " values, " +
                            std::to_string(outcome.records) + " records";
    expect(outcome.nodes == counters && outcome.values == counters && outcome.records == counters,
           "expected " + std::to_string(counters) + " counters, got " + got);
    expect(outcome.writeCommits == 1,
           "the write took " + std::to_string(outcome.writeCommits) + " transactions");
}

// One run per database directory and repetition; readRequests counts the device's Read
// requests so far, when it is known.
void measure(const Options& options, unsigned modules, const std::string& endpoint,
             std::size_t counters, const std::function<std::uint64_t()>& readRequests,
             std::ostream& rows) {
    for (unsigned repetition = 0; repetition < options.repetitions; ++repetition) {
        for (const DbDir& db : options.dbDirs) {
            const std::filesystem::path path = db.dir / "energy.db";
            std::filesystem::remove(path);
            const std::uint64_t readsBefore = readRequests ? readRequests() : 0;
            // glibc merges the blocks freed by an earlier run only at a later large request; a
            // run in a process of its own never pays for that, so neither does this one.
            malloc_trim(0);
            PhaseClock clock;
            const RunPhases::Outcome outcome = RunPhases(endpoint, path).execute(clock);
            std::filesystem::remove(path);
            check(outcome, counters);
            if (readRequests) {
                const std::uint64_t reads = readRequests() - readsBefore;
                expect(reads == 1, "the run took " + std::to_string(reads) + " Read requests");
            }
            for (const PhaseClock::Sample& sample : clock.samples()) {
                rows << modules << '\t' << counters << '\t' << db.label << '\t' << repetition
                     << '\t' << sample.phase << '\t' << sample.wallNs << '\t' << sample.cpuNs
                     << '\n';
            }
            rows.flush();
        }
    }
}

void measureInProcess(const Options& options, std::ostream& rows) {
    for (const unsigned modules : options.modules) {
        sim::SimulatorOptions device;
        device.port = 0;
        device.modules = modules;
        sim::DeviceSimulator simulator(device);
        simulator.start();
        const std::string endpoint = "opc.tcp://localhost:" + std::to_string(simulator.port());
        measure(
            options, modules, endpoint, simulator.counters().size(),
            [&simulator] { return simulator.requestCounts().read; }, rows);
        simulator.stop();
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        CommitCounter::install();
        std::ofstream rows(options.out);
        rows << "modules\tcounters\tdb\trep\tphase\twall_ns\tcpu_ns\n";
        if (options.endpoint.empty()) {
            measureInProcess(options, rows);
        } else {
            expect(options.modules.size() == 1 && options.counters > 0,
                   "--endpoint needs one --modules value and --counters");
            measure(options, options.modules.front(), options.endpoint, options.counters, {}, rows);
        }
        expect(static_cast<bool>(rows), "cannot write " + options.out);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-phases: %s\n", error.what());
        return 1;
    }
}

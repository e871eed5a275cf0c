/*
 * Runs a collection step by step, each step between start() and stop() of the caller's PhaseClock,
 * with checks and counts kept outside the timed spans. Node paths from the lookup lead to
 * readings, readings to records, and records to the database, while the Outcome collects their
 * sizes. A failed connect, creation or write throws only after its phase was stopped, so its
 * sample is still recorded.
 */
#include "RunPhases.h"

#include "CommitCounter.h"
#include "app/CollectionRun.h"
#include "db/EnergyDb.h"
#include "filing/CounterFiling.h"
#include "opcua/LookupAnswer.h"
#include "opcua/Ostrel.h"
#include "types/CounterReading.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

UA_Tag lookupTag() {
    UA_Tag tag{};
    tag.value = app::CollectionRun::LookupTagValue;
    return tag;
}

// Calls Lookup again and times only the building of the node index over its answer.
void timeNodeMap(opcua::Ostrel& device, PhaseClock& clock) {
    auto outputs = device.callLookup(lookupTag());
    if (!outputs) {
        throw std::runtime_error("second Lookup call failed");
    }
    // The clock starts after the call has returned, so the network round trip stays out of
    // "lookup.map".
    clock.start();
    const auto nodes = opcua::LookupAnswer::parse(std::move(*outputs));
    clock.stop("lookup.map");
    if (!nodes || nodes->empty()) {
        throw std::runtime_error("second Lookup answer gave no nodes");
    }
}

} // namespace

RunPhases::RunPhases(std::string endpoint, std::filesystem::path databasePath)
    : endpoint(std::move(endpoint)), databasePath(std::move(databasePath)) {}

RunPhases::Outcome RunPhases::execute(PhaseClock& clock) const {
    Outcome outcome;
    clock.start();
    auto device = std::make_unique<opcua::Ostrel>();
    const bool connected = device->connect(endpoint);
    clock.stop("connect");
    if (!connected) {
        throw std::runtime_error("cannot connect to " + endpoint);
    }

    clock.start();
    const opcua::NodePaths nodes = device->lookup(lookupTag());
    clock.stop("lookup");
    outcome.nodes = nodes.size();

    clock.start();
    const std::vector<types::CounterReading> readings = device->readCounters(nodes);
    clock.stop("read");
    outcome.values = static_cast<std::size_t>(std::count_if(
        readings.begin(), readings.end(), [](const auto& r) { return r.value.has_value(); }));

    clock.start();
    const auto records = filing::assembleRecords(readings);
    clock.stop("assemble");
    outcome.records = records.size();

    clock.start();
    auto database = std::make_unique<db::EnergyDb>(databasePath);
    const bool created = database->createDb();
    clock.stop("create-db");
    if (!created) {
        throw std::runtime_error("cannot create " + databasePath.string());
    }

    // The counter is shared by the whole process, so the write's own commits are the difference;
    // the baseline is taken after createDb() to leave out its commits.
    const std::uint64_t commitsBefore = CommitCounter::commits();
    clock.start();
    const bool saved = database->saveData(records);
    clock.stop("write");
    outcome.writeCommits = CommitCounter::commits() - commitsBefore;
    if (!saved) {
        throw std::runtime_error("cannot write to " + databasePath.string());
    }

    // Needs the live session, so it comes before the client is released, and after the write so
    // that it cannot disturb the phases of the run proper.
    timeNodeMap(*device, clock);

    clock.start();
    // The database goes before the client, the order CollectionRun::release() uses.
    database.reset();
    clock.stop("close-db");
    clock.start();
    device.reset();
    clock.stop("release-client");
    return outcome;
}

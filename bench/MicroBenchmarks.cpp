// bench-micro: the per-counter hot paths of a run, one at a time.

#include "catalogue/EnergiesMap.h"
#include "filing/CounterAddress.h"
#include "types/Guid.h"
#include "types/NodeId.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string DevicePath = "Device/Measurements/IG2/I3/Energies/Base/WQ_SuppInd";
// Carries a module number to convert, 417, which DevicePath does not have.
const std::string ModulePath = "Device/Modules/Module417/Measurements/IG2/I3/Energies/Base/WS";
// DevicePath from "Measurements" on, the form in which the table is keyed.
const std::string TableKey = "Measurements/IG2/I3/Energies/Base/WQ_SuppInd";

// The address is also destroyed in each round, so the figure includes freeing whatever it holds.
void keyDerivation(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        auto address = filing::CounterAddress::fromBrowsePath(path);
        // Marks the result as used; otherwise the compiler could drop the work being measured.
        benchmark::DoNotOptimize(address);
    }
}
BENCHMARK_CAPTURE(keyDerivation, device_path, DevicePath);
BENCHMARK_CAPTURE(keyDerivation, module_path, ModulePath);

void energiesMapLookup(benchmark::State& state) {
    for (auto _ : state) {
        const auto& record = catalogue::energiesMap.at(TableKey);
        // Only the address is passed on, so the lookup is timed without a copy of the record.
        benchmark::DoNotOptimize(&record);
    }
}
BENCHMARK(energiesMapLookup);

// Two ids of one kind that differ only in the identifier's last part, as neighbours in a map do.
struct IdPair {
    types::NodeId first;
    types::NodeId second;
};

// Builds both ids before the timed loop starts, so parsing a Guid or allocating a string is not
// part of the figures.
IdPair idPair(types::NodeId::IdentifierType type) {
    switch (type) {
    case types::NodeId::IdentifierType::Guid:
        // Equal up to the final byte, 63 against 64.
        return {types::NodeId(2, types::Guid("72962B91-FA75-4AE6-8D28-B404DC7DAF63")),
                types::NodeId(2, types::Guid("72962B91-FA75-4AE6-8D28-B404DC7DAF64"))};
    case types::NodeId::IdentifierType::String:
        return {types::NodeId(2, std::string("counter.100417"), false),
                types::NodeId(2, std::string("counter.100418"), false)};
    case types::NodeId::IdentifierType::ByteString:
        // The length of 10 is given explicitly, so the bytes are taken by count and not up to a
        // terminating zero. They differ in the tenth, 0x11 against 0x12.
        return {
            types::NodeId(2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x10\x11", 10), true),
            types::NodeId(2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x10\x12", 10), true)};
    // Numeric ids end up here, as would a kind without a case of its own.
    default:
        return {types::NodeId(2, 100417u), types::NodeId(2, 100418u)};
    }
}

void nodeIdComparison(benchmark::State& state, types::NodeId::IdentifierType type) {
    const IdPair ids = idPair(type);
    for (auto _ : state) {
        // Both ids share the namespace and all but the end of the identifier, so a comparison
        // working from the front gets no early way out.
        const bool less = ids.first < ids.second;
        benchmark::DoNotOptimize(less);
    }
}
BENCHMARK_CAPTURE(nodeIdComparison, numeric, types::NodeId::IdentifierType::Numeric);
BENCHMARK_CAPTURE(nodeIdComparison, guid, types::NodeId::IdentifierType::Guid);
BENCHMARK_CAPTURE(nodeIdComparison, string, types::NodeId::IdentifierType::String);
BENCHMARK_CAPTURE(nodeIdComparison, bytestring, types::NodeId::IdentifierType::ByteString);

void nodeIdCopy(benchmark::State& state, types::NodeId::IdentifierType type) {
    const IdPair ids = idPair(type);
    for (auto _ : state) {
        // Copy and destruction are timed together, since the copy goes out of scope in each round.
        types::NodeId copy(ids.first);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK_CAPTURE(nodeIdCopy, numeric, types::NodeId::IdentifierType::Numeric);
BENCHMARK_CAPTURE(nodeIdCopy, guid, types::NodeId::IdentifierType::Guid);
BENCHMARK_CAPTURE(nodeIdCopy, string, types::NodeId::IdentifierType::String);
BENCHMARK_CAPTURE(nodeIdCopy, bytestring, types::NodeId::IdentifierType::ByteString);

} // namespace

BENCHMARK_MAIN();

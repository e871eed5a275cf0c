/*
 * Compares the counters stored in a reference snapshot with those the device reports now, logs
 * what was lost, and turns the result into an exit status. execute() reads the reference first,
 * then the device through live(), which repeats attempt() until one succeeds or the wait runs out.
 * Only when both sides gave records is a Verdict made and reported; otherwise an error line
 * explains why there is none.
 */
#include "check/CheckRun.h"

#include "check/LineRouting.h"
#include "check/ReferenceChoice.h"
#include "check/Verdict.h"
#include "collect/DeviceCounters.h"
#include "db/SnapshotReader.h"
#include "filing/CounterPath.h"
#include "util/Log.h"
#include "util/RepeatedLine.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds RetryPause{1};

} // namespace

CheckRun::CheckRun(Options options) : options(std::move(options)) {}

int CheckRun::execute() {
    std::filesystem::path chosen;
    // Read before the device is contacted, so a missing reference ends the run at once instead of
    // after the whole wait.
    const std::optional<Records> stored = reference(chosen);
    if (!stored) {
        return NoVerdict;
    }
    const std::optional<Records> read = live();
    if (!read) {
        return NoVerdict;
    }
    const Verdict verdict(*stored, *read);
    report(verdict, chosen);
    return verdict.kept() ? Kept : NotKept;
}

std::optional<CheckRun::Records> CheckRun::reference(std::filesystem::path& chosen) const {
    const ReferenceChoice choice(options.directory, options.databaseName);
    const std::optional<std::filesystem::path> path = choice.choose(options.snapshot);
    if (!path) {
        util::log::error("No reference snapshot: nothing at ",
                         (options.directory / options.databaseName).string(), " and no snapshot ",
                         (options.directory / "energy-*.db").string(), "; no verdict");
        return std::nullopt;
    }
    db::SnapshotReader reader(*path);
    std::optional<Records> records = reader.read();
    if (!records) {
        util::log::error("No reference snapshot: ", reader.problem(), "; no verdict");
        return std::nullopt;
    }
    // Set only once the records are read; report() needs it to name the snapshot in the summary.
    chosen = *path;
    return records;
}

std::optional<CheckRun::Records> CheckRun::attempt() const {
    collect::DeviceCounters device(options.endpoint, options.security);
    // A failed connection and a failed collection both come back as nothing, so live() retries
    // either. Once connected, the session is released whether or not collect() gave records.
    if (!device.connect()) {
        return std::nullopt;
    }
    std::optional<Records> records = device.collect();
    device.release();
    return records;
}

std::optional<CheckRun::Records> CheckRun::live() const {
    // Settings that can give no session do not mend while the check waits.
    if (!options.security) {
        util::log::error("No session with the device as the settings stand; no verdict");
        return std::nullopt;
    }
    // Taken before the first attempt, so the time that attempt uses counts against the wait. With
    // a wait of 0 the loop below never runs and there is just one attempt.
    const auto deadline = Clock::now() + std::chrono::seconds(options.waitSeconds);
    if (std::optional<Records> records = attempt()) {
        return records;
    }
    if (options.waitSeconds > 0) {
        util::log::info(NotAnsweringLine, options.waitSeconds, " s");
    }
    while (Clock::now() < deadline) {
        // The pause is cut to the time left, so a last attempt can still start around the
        // deadline: with 0.4 s left it sleeps 0.4 s, not 1 s. The deadline limits when attempts
        // start, not how long one takes.
        std::this_thread::sleep_for(std::min<Clock::duration>(RetryPause, deadline - Clock::now()));
        // Only the attempt that succeeds is told: the failed ones would repeat the first.
        line_routing::hold();
        std::optional<Records> records = attempt();
        line_routing::releaseHeld(records.has_value());
        if (records) {
            return records;
        }
    }
    util::log::error("The device did not answer within ", options.waitSeconds, " s; no verdict");
    return std::nullopt;
}

std::string CheckRun::exactly(double value) {
    std::array<char, 32> text{};
    // 17 significant digits tell any two different finite doubles apart; 0.1 prints as
    // 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, has 24 characters
    // and fits the buffer.
    std::snprintf(text.data(), text.size(), "%.17g", value);
    return text.data();
}

std::string CheckRun::counterName(const db::PersistenceData& record) {
    if (const std::optional<std::string> path = filing::browsePathOf(record)) {
        return "'" + *path + "'";
    }
    return "at root " + std::to_string(record.root) + ", ep " + std::to_string(record.ep) +
           ", idx " + std::to_string(record.idx);
}

std::string CheckRun::summary(const Verdict& verdict, const std::filesystem::path& reference) {
    // Reads, for example, "Checked 225 counters against /var/meas/energy.db: 2 missing, none went
    // backwards".
    std::string line = "Checked " + std::to_string(verdict.checked()) + " counters against " +
                       reference.string() + ": ";
    line += verdict.missing() == 0 ? std::string("all present")
                                   : std::to_string(verdict.missing()) + " missing";
    line += ", ";
    line += verdict.wentBackwards() == 0
                ? std::string("none went backwards")
                : std::to_string(verdict.wentBackwards()) + " went backwards";
    return line;
}

void CheckRun::report(const Verdict& verdict, const std::filesystem::path& reference) {
    // Each kind of finding has its own RepeatedLine, and both are summarized after the loop, when
    // all findings have been passed to them.
    util::RepeatedLine missing("more counters missing");
    util::RepeatedLine backwards("more counters went backwards");
    for (const Verdict::Finding& finding : verdict.findings()) {
        // No live value means the counter is missing. Any other finding is a counter that went
        // backwards, so the else branch can dereference live.
        if (!finding.live) {
            missing.error("Counter ", counterName(finding.stored), " is missing: stored ",
                          exactly(finding.stored.data), ", no value read");
        } else {
            backwards.error("Counter ", counterName(finding.stored), " went backwards: stored ",
                            exactly(finding.stored.data), ", read ", exactly(*finding.live));
        }
    }
    missing.summarize();
    backwards.summarize();
    if (verdict.kept()) {
        util::log::info(summary(verdict, reference));
    } else {
        util::log::error(summary(verdict, reference));
    }
}

} // namespace check

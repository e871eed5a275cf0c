/*
 * Looks up each stored counter among the live records by key and collects as findings, in key
 * order, those that are missing or fell without being allowed to.
 */
#include "check/Verdict.h"

#include "catalogue/EnergiesMap.h"

#include <algorithm>

namespace check {
namespace {

bool mayGoDown(const db::PersistenceData& record) {
    // An address the map does not know may not go down.
    const auto path = catalogue::energiesMap.pathOf(record.ep);
    return path && catalogue::EnergiesMap::isNetEnergy(*path);
}

} // namespace

Verdict::Verdict(std::span<const db::PersistenceData> reference,
                 std::span<const db::PersistenceData> live)
    : count(reference.size()) {
    std::vector<db::PersistenceData> stored(reference.begin(), reference.end());
    std::stable_sort(stored.begin(), stored.end(), db::keyLess);
    std::vector<db::PersistenceData> read(live.begin(), live.end());
    // Stable, so the last of several records with one key stays last, where std::prev(after) finds
    // it.
    std::stable_sort(read.begin(), read.end(), db::keyLess);
    for (const db::PersistenceData& record : stored) {
        const auto after = std::upper_bound(read.begin(), read.end(), record, db::keyLess);
        // With live keys A, B, D, the search for C stops at D; the one before it, B, is less than
        // C, so C is missing.
        if (after == read.begin() || db::keyLess(*std::prev(after), record)) {
            findingsInOrder.push_back({record, std::nullopt});
            ++missingCount;
            continue;
        }
        const double value = std::prev(after)->data;
        if (value < record.data && !mayGoDown(record)) {
            findingsInOrder.push_back({record, value});
        }
    }
}

} // namespace check

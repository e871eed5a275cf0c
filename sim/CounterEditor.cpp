/*
 * Turns one parsed change into edits of the counter table. A path is found in a map from joined
 * path to counter indices, a module by scanning the paths, and the table is then edited by index.
 * Dropping counters shifts the indices behind them, so the map is rebuilt after each drop; changes
 * of value or status leave it valid.
 */
#include "sim/CounterEditor.h"

#include <set>
#include <stdexcept>

namespace sim {

CounterEditor::CounterEditor(CounterTable& table) : table(table) {
    index();
}

void CounterEditor::index() {
    byPath.clear();
    for (std::size_t i = 0; i < table.counters().size(); ++i) {
        byPath[CounterTable::joined(table.counters()[i].path)].push_back(i);
    }
}

const std::vector<std::size_t>& CounterEditor::countersAt(const std::string& path) const {
    const auto found = byPath.find(path);
    if (found == byPath.end()) {
        // Thrown before apply has touched a counter, so an unknown path leaves the table as it
        // was.
        throw std::runtime_error("the device has no counter " + path);
    }
    return found->second;
}

std::vector<std::size_t> CounterEditor::moduleCounters(unsigned module) const {
    const std::string name = "Module" + std::to_string(module);
    std::vector<std::size_t> result;
    for (std::size_t i = 0; i < table.counters().size(); ++i) {
        const auto& path = table.counters()[i].path;
        // The name must match whole: module 1 takes in neither Module10 nor Module0001.
        if (path.size() > 3 && path[0] == "Device" && path[1] == "Modules" && path[2] == name) {
            result.push_back(i);
        }
    }
    if (result.empty()) {
        throw std::runtime_error("the device has no module " + std::to_string(module));
    }
    return result;
}

void CounterEditor::apply(const CounterChange& change) {
    using Kind = CounterChange::Kind;
    switch (change.kind) {
    case Kind::Advance:
        for (std::size_t i = 0; i < table.counters().size(); ++i) {
            table.setValue(i, table.counters()[i].value + change.number);
        }
        break;
    case Kind::Set:
        for (std::size_t i : countersAt(change.path)) {
            table.setValue(i, change.number);
        }
        break;
    case Kind::Add:
        for (std::size_t i : countersAt(change.path)) {
            table.setValue(i, table.counters()[i].value + change.number);
        }
        break;
    case Kind::BadStatus:
        for (std::size_t i : countersAt(change.path)) {
            table.setBadStatus(i);
        }
        break;
    case Kind::Drop: {
        const std::vector<std::size_t>& gone = countersAt(change.path);
        // The set copies the indices before the table changes. gone refers into byPath, so it must
        // not be used once index() has cleared the map.
        table.drop({gone.begin(), gone.end()});
        index();
        break;
    }
    case Kind::DropModule: {
        const std::vector<std::size_t> gone = moduleCounters(change.module);
        table.drop({gone.begin(), gone.end()});
        index();
        break;
    }
    }
}

} // namespace sim

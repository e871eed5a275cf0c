/*
 * Builds at compile time a sorted table from each energy counter's browse path to its persisted
 * address, and searches it. Builder runs the same loops three times: to measure the text, to write
 * it, and to fill the entries. The passes must produce the paths in the same order, because the
 * entries are moved from one text block to another by offset alone. Lookups by path are binary
 * searches; lookups by ep scan the table.
 */
#include "catalogue/EnergiesMap.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace catalogue {

namespace {

struct Element {
    std::string_view name;
    std::uint8_t code;
};

constexpr std::array<Element, 9> EnergyNames{{
    {"WP", 0x04},
    {"WP_Cons", 0x05},
    {"WP_Supp", 0x06},
    {"WQ", 0x07},
    {"WQ_ConsCap", 0x08},
    {"WQ_ConsInd", 0x09},
    {"WQ_SuppCap", 0x0A},
    {"WQ_SuppInd", 0x0B},
    {"WS", 0x0C},
}};

constexpr std::uint8_t EnergiesCode = 0x03;
constexpr std::uint8_t BaseCode = 0x01;
constexpr int ChannelCount = 4;

// The object that carries the counters; its "Measurements" code differs between the two.
struct Carrier {
    std::string_view prefix;
    std::uint8_t measurementsCode;
    int groupCount;
    std::uint16_t root;
};

constexpr std::array<Carrier, 2> Carriers{{{"Device/", 0x08, 3, 0}, {"", 0x03, 2, 1}}};

// Writes the paths into one block of text and gives each entry its address; called twice, first
// without a block to learn how long the text is.
class Builder {
public:
    constexpr explicit Builder(char* text = nullptr) : text(text) {}

    constexpr void addAll(EnergiesMap::Table* table) {
        for (const Carrier& carrier : Carriers) {
            for (int group = 1; group <= carrier.groupCount; ++group) {
                for (int channel = 0; channel <= ChannelCount; ++channel) {
                    addStem(table, carrier, group, channel);
                }
            }
        }
    }

    constexpr std::size_t length() const { return used; }
    constexpr std::size_t count() const { return entries; }

private:
    // channel 0 stands for a stem without an I element. One code byte per path element, from the
    // most significant byte down; IG and I elements are coded as 4 + their number.
    constexpr void addStem(EnergiesMap::Table* table, const Carrier& carrier, int group,
                           int channel) {
        for (const Element& energy : EnergyNames) {
            const std::size_t start = used;
            std::uint64_t ep = std::uint64_t{carrier.measurementsCode} << 56 |
                               std::uint64_t{numberedCode(group)} << 48;
            int shift = 40;
            put(carrier.prefix);
            put("Measurements/IG");
            putDigit(group);
            if (channel != 0) {
                put("/I");
                putDigit(channel);
                ep |= std::uint64_t{numberedCode(channel)} << shift;
                shift -= 8;
            }
            put("/Energies/Base/");
            put(energy.name);
            ep |= std::uint64_t{EnergiesCode} << shift | std::uint64_t{BaseCode} << (shift - 8) |
                  std::uint64_t{energy.code} << (shift - 16);
            // The key is the stretch of text written since start, so a pass that fills a table
            // needs a text block too.
            if (table != nullptr) {
                (*table)[entries] = {std::string_view(text + start, used - start),
                                     {carrier.root, static_cast<std::int64_t>(ep), 0, 0.0}};
            }
            ++entries;
        }
    }

    static constexpr std::uint8_t numberedCode(int number) {
        return static_cast<std::uint8_t>(4 + number);
    }

    constexpr void put(std::string_view part) {
        for (const char c : part) {
            if (text != nullptr) {
                text[used] = c;
            }
            // Advances even without a block, which is how the measuring pass learns the length.
            ++used;
        }
    }

    // Writes one character, so group and channel numbers must stay within 0 to 9.
    constexpr void putDigit(int digit) { put(std::string_view("0123456789").substr(digit, 1)); }

    char* text;
    std::size_t used = 0;
    std::size_t entries = 0;
};

constexpr Builder measured = [] {
    Builder builder;
    builder.addAll(nullptr);
    return builder;
}();
// Five groups over both carriers, five stems each (no I, then I1 to I4) and nine energies make
// 225. A change to any of these needs a new Size.
static_assert(measured.count() == EnergiesMap::Size);

constexpr std::array<char, measured.length()> buildText() {
    std::array<char, measured.length()> text{};
    Builder(text.data()).addAll(nullptr);
    return text;
}

constexpr std::array<char, measured.length()> Text = buildText();

constexpr EnergiesMap::Table buildTable() {
    // The keys need characters to point at while the table is filled, and Text is constant, so
    // this pass writes its own copy.
    std::array<char, measured.length()> scratch{};
    EnergiesMap::Table table{};
    Builder(scratch.data()).addAll(&table);
    // Point the keys at the text that outlives this function, then order them for the search.
    for (auto& entry : table) {
        // Both blocks have the same layout, so a key's offset in scratch is also its offset in
        // Text. Left pointing at scratch, the keys would dangle.
        entry.first = std::string_view(Text.data() + (entry.first.data() - scratch.data()),
                                       entry.first.size());
    }
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return table;
}

constexpr EnergiesMap::Table Table = buildTable();

} // namespace

EnergiesMap::const_iterator EnergiesMap::find(std::string_view path) const {
    const auto entry = std::lower_bound(
        table.begin(), table.end(), path,
        [](const value_type& candidate, std::string_view key) { return candidate.first < key; });
    // lower_bound gives the first key not less than the path, which for an absent path is a
    // neighbour or the end; hence both tests.
    return entry != table.end() && entry->first == path ? entry : table.end();
}

const db::PersistenceData& EnergiesMap::at(std::string_view path) const {
    const auto entry = find(path);
    if (entry == end()) {
        throw std::out_of_range("map::at");
    }
    return entry->second;
}

std::optional<std::string_view> EnergiesMap::pathOf(std::int64_t ep) const {
    // The order is by path, so ep needs a linear scan. The root is not compared: the carriers' top
    // bytes, 0x08 and 0x03, already keep their eps apart.
    const auto entry = std::find_if(table.begin(), table.end(), [ep](const value_type& candidate) {
        return candidate.second.ep == ep;
    });
    if (entry == table.end()) {
        return std::nullopt;
    }
    return entry->first;
}

bool EnergiesMap::isNetEnergy(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is taken whole.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    return name == "WP" || name == "WQ";
}

// Keeps a reference to Table, which has static storage. Constant initialization makes it usable
// from other files' static initializers.
constinit const EnergiesMap energiesMap{Table};

} // namespace catalogue

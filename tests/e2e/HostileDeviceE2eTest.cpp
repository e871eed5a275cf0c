// The deployed tool against a device that sends what a broken one might: an explicit Good status,
// values that are no ordinary numbers, text that would forge or garble log records, counters that
// share an address, and a death between Lookup and Read.

#include "E2eFixture.h"
#include "SyslogRecord.h"
#include "testkit/ExpectedAddress.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace e2e {
namespace {

using testing::ElementsAreArray;
using testing::Matcher;
using testkit::ExpectedAddress;

using Lines = std::vector<Matcher<std::string>>;

// Per-counter lines of one kind that a run writes before it only counts them.
constexpr std::size_t WrittenPerKind = 10;

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

class HostileDeviceE2e : public E2eFixture {
protected:
    // The lines of a run that stores: those given, then the store's.
    static Lines withStore(Lines lines, std::size_t saved) {
        lines.insert(lines.end(),
                     {DbCreatedLine, TableCreatedLine, savedLine(saved), finishedLine()});
        return lines;
    }
};

TEST_F(HostileDeviceE2e, CountersWithAnExplicitGoodStatusAreAllStored) {
    const SandboxRun run = launch(SandboxOptions().withFaults({"counter-good-status"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_EQ(dump.size(), 315u);
    EXPECT_THAT(run.infoLines(), ElementsAreArray(withStore({foundLine(dump.size())}, dump.size())))
        << run.diagnostics();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

// The value the file holds at a counter's address; the reader checks it is stored as a real.
std::optional<double> storedValue(const std::vector<EnergyDbFile::Row>& rows,
                                  const ExpectedAddress& address) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const EnergyDbFile::Row& r) {
        return r.root == address.root && r.ep == address.ep && r.idx == 0;
    });
    return row == rows.end() ? std::nullopt : std::optional(row->data);
}

// Sixty modules flag 55 counters: NaN, +Inf, -Inf, 4.9e-324 and -0.0 in turn, so eleven NaNs.
TEST_F(HostileDeviceE2e, SpecialValuesAreStoredAsTheyAreAndNaNIsLeftOut) {
    const SandboxRun run =
        launch(SandboxOptions().withModules(60).withFaults({"counter-special-values"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump =
        inNodeOrder(DumpedCounter::readAll(run.simulatorDump()));
    ASSERT_EQ(dump.size(), 135u + 60 * 90) << "node order needs numeric ids";

    std::vector<DumpedCounter> notANumber;
    std::vector<DumpedCounter> kept;
    for (const DumpedCounter& counter : dump) {
        (std::isnan(counter.value) ? notANumber : kept).push_back(counter);
    }
    ASSERT_EQ(notANumber.size(), 11u) << "one more than the lines written";
    Lines lines{foundLine(dump.size())};
    for (std::size_t i = 0; i < WrittenPerKind; ++i) {
        lines.push_back("ERROR: Value of '" + notANumber[i].path +
                        "' is not a number, counter not saved");
    }
    lines.push_back("ERROR: 1 more counters whose value is not a number, not saved");
    EXPECT_THAT(run.infoLines(), ElementsAreArray(withStore(lines, kept.size())))
        << run.diagnostics();
    const std::vector<EnergyDbFile::Row> rows = EnergyDbFile(run.database()).counterRows();
    EXPECT_EQ(rows, expectedRows(kept));

    std::map<std::string, std::size_t> specials;
    std::set<std::string> zeroSigns;
    for (const DumpedCounter& counter : kept) {
        const bool special = std::isinf(counter.value) ||
                             std::fpclassify(counter.value) == FP_SUBNORMAL ||
                             (counter.value == 0.0 && std::signbit(counter.value));
        if (!special) {
            continue;
        }
        SCOPED_TRACE(counter.path);
        const auto address = ExpectedAddress::ofPath(counter.path);
        ASSERT_TRUE(address.has_value());
        const auto stored = storedValue(rows, *address);
        ASSERT_TRUE(stored.has_value());
        if (counter.value != 0.0) {
            EXPECT_EQ(bits(*stored), bits(counter.value));
        } else {
            // SQLite writes an integral REAL as an integer, so the sign of zero may not survive.
            EXPECT_EQ(*stored, 0.0);
            zeroSigns.insert(std::signbit(*stored) ? "kept" : "lost");
        }
        ++specials[std::isinf(counter.value) ? (counter.value > 0 ? "+inf" : "-inf")
                   : counter.value == 0.0    ? "-0"
                                             : "subnormal"];
    }
    EXPECT_EQ(specials, (std::map<std::string, std::size_t>{
                            {"+inf", 11}, {"-inf", 11}, {"-0", 11}, {"subnormal", 11}}));
    for (const std::string& sign : zeroSigns) {
        std::cout << "[ e2e      ] sign of -0.0 in the file: " << sign << '\n';
        RecordProperty("negative_zero_sign", sign);
    }
}

// Offset of the first byte that is not part of a printable UTF-8 character: a C0 or C1 control,
// DEL, or a byte outside a well-formed sequence.
std::optional<std::size_t> firstUnprintable(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        if (length == 0 || at + length > text.size()) {
            return at;
        }
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return at;
            }
            code = code << 6 | (next & 0x3F);
        }
        constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            return at;
        }
        at += length;
    }
    return std::nullopt;
}

std::string missingKeyLine(const std::string& key) {
    return "ERROR: Path '" + key + "' not found in energiesMap! Message: map::at";
}

// logger sends a line of more than about 1 KiB as several records, and a device could place a
// forged record at such a break: every line must stay short of it.
constexpr std::size_t LongestWholeRecord = 990;

// The tool's lines as the system log holds them.
std::vector<std::string> toolLines(const std::vector<SyslogRecord>& records) {
    std::vector<std::string> lines;
    for (const SyslogRecord& record : records) {
        if (record.tag == "pre-update" && record.priority == "info") {
            lines.push_back(record.message);
        }
    }
    return lines;
}

// The escaped form of the first long path: numbered units of four fillers each.
std::string escapedLongKey() {
    const std::string filler = R"(\x01\x1b\x7f\xff)";
    std::string key = "Device/Measurements/Long1/";
    for (std::size_t unit = 0, raw = key.size(); raw < 20000; ++unit, raw += 4 + 4 * 4) {
        const std::string digits = std::to_string(unit);
        key += std::string(4 - digits.size(), '0') + digits + filler + filler + filler + filler;
    }
    return key;
}

// The simulator lists, in this order of node ids, a newline and forged line, ESC, BS, DEL, NUL,
// invalid and truncated UTF-8, U+0085 and valid UTF-8, then ten paths of 20000 bytes of controls
// and invalid bytes that grow over threefold when escaped. Only ten lines name a path, and a long
// one only by its first 200 escaped characters.
TEST_F(HostileDeviceE2e, DeviceTextReachesTheSystemLogEscapedOneRecordPerLine) {
    const SandboxRun run = launch(SandboxOptions()
                                      .withModules(2)
                                      .withFaults({"hostile-paths"})
                                      .withLogger(LoggerKind::Syslog));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump = DumpedCounter::readAll(run.simulatorDump());
    ASSERT_EQ(dump.size(), 315u) << "decoys are no counters";

    const std::vector<std::string> escapedKeys = {
        R"(Device/Measurements/IG1/Energies/Base/WP\nINFO: forged record)",
        R"(Device/Measurements/\x1b[31mRed\x1b[0m)",
        R"(Device/Measurements/Back\x08space)",
        R"(Device/Measurements/Del\x7fete)",
        R"(Device/Measurements/Nul\x00Byte)",
        R"(Device/Measurements/Invalid\xff\xfeUtf8)",
        R"(Device/Measurements/Truncated\xe2\x82)",
        R"(Device/Measurements/C1\xc2\x85Control)",
        "Device/Measurements/Z\xc3\xa4hler"};
    Lines expected{foundLine(dump.size() + 19)};
    for (const std::string& key : escapedKeys) {
        expected.push_back(missingKeyLine(key));
    }
    // Cut after whole escapes, and marked with the length of the device's text.
    expected.push_back(testing::AllOf(
        testing::StartsWith("ERROR: Path '" + escapedLongKey().substr(0, 198) + "...("),
        testing::EndsWith(" bytes)' not found in energiesMap! Message: map::at")));
    expected.insert(expected.end(),
                    {"ERROR: 9 more counters not found in energiesMap", DbCreatedLine,
                     TableCreatedLine, savedLine(dump.size()), finishedLine()});

    const std::vector<SyslogRecord> records = SyslogRecord::readAll(run.syslog());
    for (const SyslogRecord& record : records) {
        if (record.tag != "pre-update") {
            EXPECT_TRUE(record.tag == "sandbox-marker" || record.facility == "syslog")
                << record.tag << ": " << record.message.substr(0, 200);
            continue;
        }
        EXPECT_EQ(record.facility, "daemon");
        // Standard error carries the OPC UA library's lines, none of them about device text here.
        if (record.priority == "err") {
            EXPECT_TRUE(record.message.starts_with("open62541 ")) << record.message;
        } else {
            EXPECT_EQ(record.priority, "info") << record.message.substr(0, 200);
        }
        EXPECT_FALSE(record.message.starts_with("INFO: forged")) << record.message;
        const auto unprintable = firstUnprintable(record.message);
        EXPECT_FALSE(unprintable.has_value())
            << "byte " << *unprintable << " of: " << record.message.substr(0, 200);
        EXPECT_LT(record.message.size(), LongestWholeRecord) << record.message.substr(0, 200);
    }
    EXPECT_THAT(toolLines(records), ElementsAreArray(expected)) << run.diagnostics();
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), expectedRows(dump));
}

TEST_F(HostileDeviceE2e, DeviceDyingAfterLookupLeavesTenNamedCountersACountAndNoDatabase) {
    const SandboxRun run =
        launch(SandboxOptions().withModules(300).withFaults({"exit-after-lookup"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << "124 or 137: the watchdog stopped it\n" << run.diagnostics();
    const std::vector<DumpedCounter> dump =
        inNodeOrder(DumpedCounter::readAll(run.simulatorDump()));
    ASSERT_EQ(dump.size(), 135u + 300 * 90) << "node order needs numeric ids";

    Lines lines{foundLine(dump.size()),
                testing::MatchesRegex("ERROR: Read multiple failed: Bad[A-Za-z]+")};
    for (std::size_t i = 0; i < WrittenPerKind; ++i) {
        lines.push_back("ERROR: No value read for '" + dump[i].path + "', counter not saved");
    }
    lines.insert(lines.end(), {"ERROR: " + std::to_string(dump.size() - WrittenPerKind) +
                                   " more counters without a value read, not saved",
                               "ERROR: No counter read from the device, no database written",
                               savedLine(0), finishedLine()});
    EXPECT_THAT(run.infoLines(), ElementsAreArray(lines)) << run.diagnostics();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(run.database())));
    if (std::filesystem::exists(run.var() / "meas")) {
        EXPECT_TRUE(std::filesystem::is_empty(run.var() / "meas")) << "a staged file was left";
    }
}

// Module0001 (listed below every counter's id), Module65537 and a device path listed a second time
// (both above) each land on a counter's address; the later node in id order is stored.
TEST_F(HostileDeviceE2e, CountersSharingAnAddressAreNamedAndTheLaterNodeIsStored) {
    const SandboxRun run = launch(SandboxOptions().withModules(2).withFaults({"shared-addresses"}));
    ASSERT_TRUE(run.completed()) << run.diagnostics();
    EXPECT_EQ(run.exitStatus(), 0) << run.diagnostics();
    const std::vector<DumpedCounter> dump =
        inNodeOrder(DumpedCounter::readAll(run.simulatorDump()));
    ASSERT_EQ(dump.size(), 318u) << "node order needs numeric ids";

    std::map<std::pair<std::int64_t, std::int64_t>, const DumpedCounter*> holders;
    Lines lines{foundLine(dump.size())};
    for (const DumpedCounter& counter : dump) {
        const auto address = ExpectedAddress::ofPath(counter.path);
        ASSERT_TRUE(address.has_value()) << counter.path;
        const DumpedCounter*& holder = holders[{address->root, address->ep}];
        if (holder != nullptr) {
            lines.push_back("ERROR: Counters '" + holder->path + "' and '" + counter.path +
                            "' have the same address, '" + counter.path + "' is stored");
        }
        holder = &counter;
    }
    ASSERT_EQ(lines.size(), 4u) << "three collisions";
    EXPECT_THAT(run.infoLines(), ElementsAreArray(withStore(lines, dump.size())))
        << run.diagnostics();

    std::vector<EnergyDbFile::Row> rows;
    for (const auto& [address, holder] : holders) {
        rows.push_back({address.first, address.second, 0, holder->value});
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(EnergyDbFile(run.database()).counterRows(), rows);
}

} // namespace
} // namespace e2e

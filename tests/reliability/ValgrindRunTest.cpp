// The deployed tool under valgrind memcheck, against the simulated device: no memory error, no
// uninitialised read, no definite or indirect leak, and the same lines and exit status as the
// same run without valgrind. By default only the undisturbed run; RELIABILITY_VALGRIND=all adds
// every failure mode the simulator knows, and a run with no device at all.

#include "E2eFixture.h"
#include "testkit/PlantedPaths.h"

#include "sim/FaultSet.h"

#include <cstdlib>
#include <regex>

namespace reliability {
namespace {

using e2e::SandboxOptions;
using e2e::SandboxRun;

const std::string NoDevice = "no simulator";
const std::string Undisturbed = "undisturbed";

std::vector<std::string> valgrindCases() {
    std::vector<std::string> cases{Undisturbed};
    const char* scope = std::getenv("RELIABILITY_VALGRIND");
    if (scope != nullptr && std::string(scope) == "all") {
        cases.push_back(NoDevice);
        const auto& faults = sim::FaultSet::names();
        cases.insert(cases.end(), faults.begin(), faults.end());
    }
    return cases;
}

// The elapsed time is the one thing allowed to differ.
std::vector<std::string> comparable(std::vector<std::string> lines) {
    const std::regex finished("^INFO: Finished in .*s$");
    for (std::string& line : lines) {
        line = std::regex_replace(line, finished, "INFO: Finished in <seconds>s");
    }
    return lines;
}

class ValgrindRunE2e : public e2e::E2eFixture, public testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (RELIABILITY_SANITIZED) {
            GTEST_SKIP() << "valgrind cannot run a sanitizer build";
        }
        if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "valgrind is not installed";
        }
        E2eFixture::SetUp();
    }

    SandboxOptions options() const {
        SandboxOptions options = SandboxOptions().withModules(2).withWatchdog(300);
        if (GetParam() == NoDevice) {
            options.withoutSimulator();
        } else if (GetParam() != Undisturbed) {
            options.withFaults({GetParam()});
        }
        return options;
    }
};

TEST_P(ValgrindRunE2e, FindsNoErrorNoLeakAndChangesNoLine) {
    const SandboxRun plain = launch(options());
    const SandboxRun checked =
        launch(options().withSetup(e2e::wrapTool(RELIABILITY_VALGRIND_WRAPPER)));
    ASSERT_TRUE(plain.completed()) << plain.diagnostics();
    ASSERT_TRUE(checked.completed()) << checked.diagnostics();

    const std::string report = testkit::contentOf(checked.var().parent_path() / "valgrind.log");
    ASSERT_THAT(report, testing::HasSubstr("Memcheck")) << "valgrind did not run\n"
                                                        << checked.diagnostics();
    EXPECT_THAT(report, testing::HasSubstr("ERROR SUMMARY: 0 errors")) << report;
    EXPECT_THAT(report, testing::Not(testing::ContainsRegex("(definitely|indirectly) lost: [1-9]")))
        << report;
    EXPECT_EQ(checked.exitStatus(), plain.exitStatus()) << "99: valgrind found errors\n" << report;
    EXPECT_EQ(comparable(checked.infoLines()), comparable(plain.infoLines()))
        << checked.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Memcheck, ValgrindRunE2e, testing::ValuesIn(valgrindCases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : info.param) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace reliability

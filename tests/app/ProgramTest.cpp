// picboot, the window program, asked for its version or usage: answered on
// stdout without a window, so without a display; Qt's own options are left to
// Qt; anything else is refused.
#include "picboot_version.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;

struct Asked {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    std::string out; // the start of stdout
    std::string err; // the start of stderr
};

class WindowProgram : public ::testing::TestWithParam<Asked> {
protected:
    // A platform that does not exist: a program that makes its application
    // object ends at once with an error.
    void SetUp() override
    {
        const char *platform = std::getenv("QT_QPA_PLATFORM");
        saved_ = platform ? std::optional<std::string>(platform) : std::nullopt;
        ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("QT_QPA_PLATFORM", saved_->c_str(), 1);
        else
            ::unsetenv("QT_QPA_PLATFORM");
    }

private:
    std::optional<std::string> saved_;
};

TEST_P(WindowProgram, AnswersWithoutAWindow)
{
    const Asked &row = GetParam();
    ChildProcess program(PICBOOT_WINDOW, row.arguments);
    ASSERT_TRUE(program.started());
    const int status = ChildProcess::exitStatus(program.wait());

    EXPECT_EQ(status, row.status) << program.err();
    EXPECT_TRUE(program.out().starts_with(row.out)) << program.out();
    EXPECT_TRUE(program.err().starts_with(row.err)) << program.err();
    EXPECT_EQ(program.out().empty(), row.out.empty()) << program.out();
    EXPECT_EQ(program.err().empty(), row.err.empty()) << program.err();
}

const std::string Usage = "Usage: picboot [-h | --help | --version]\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, WindowProgram,
    ::testing::Values(
        Asked{"Version", {"--version"}, 0, std::string("picboot ") + PICBOOT_FILE_VERSION + "\n", ""},
        Asked{"Help", {"--help"}, 0, Usage, ""},
        Asked{"ShortHelp", {"-h"}, 0, Usage, ""},
        Asked{"AFileIsNoArgument", {"app.hex"}, 2, "",
              "picboot: 'app.hex' is not an argument the window takes\nTry 'picboot --help'.\n"},
        Asked{"QtsOwnOptionsAreLeftToQt", {"-platform", "offscreen", "-reverse", "--version"}, 0,
              std::string("picboot ") + PICBOOT_FILE_VERSION + "\n", ""},
        Asked{"AQtOptionWithoutItsValue", {"--version", "-style"}, 2, "",
              "picboot: '-style' needs a value\n"},
        Asked{"HelpWithSomethingElse", {"--help", "--verbose"}, 2, "",
              "picboot: '--verbose' is not an argument the window takes\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

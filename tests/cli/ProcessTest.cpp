// picboot-cli as a pipeline sees it, run as a process of its own against its
// built-in simulated boards: signals, a reader that goes away, a full disk,
// standard descriptors closed at start.
#include "cli/ExitStatus.h"
#include "loader/HexTestFiles.h"
#include "support/ChildProcess.h"
#include "support/Firmware.h"
#include "picboot_version.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::Stream;

// The simulated PIC32's window; with --usb-timing its erase alone takes seconds.
const testsupport::Firmware Pic32Firmware = testsupport::makeFirmware(0x1D005000, 4096);

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

QJsonObject jsonOf(const std::string &line)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

class CliProcess : public ::testing::Test {
protected:
    std::string firmware()
    {
        const std::string path = dir.file("app.hex");
        std::ofstream(path, std::ios::binary) << Pic32Firmware.text;
        return path;
    }
    std::vector<std::string> flashArguments(std::vector<std::string> extra)
    {
        std::vector<std::string> arguments{"flash", firmware(), "--simulate", "pic32"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    hextest::TempDir dir;
};

struct Interruption {
    const char *name;
    int signal;
    int exitStatus;
    int boards;
};

class InterruptedFlash : public CliProcess, public ::testing::WithParamInterface<Interruption> {};

// Originally the signal killed the program: no summary, and a status that says nothing.
TEST_P(InterruptedFlash, EndsWithOneSummaryPerBoardAndTheSignalsStatus)
{
    const Interruption &row = GetParam();
    std::vector<std::string> extra{"--usb-timing", "--json"};
    if (row.boards > 1)
        extra.insert(extra.end(), {"--all", "--count", std::to_string(row.boards)});
    ChildProcess cli(PICBOOT_CLI, flashArguments(extra));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.readUntil(2, "Erasing...")) << cli.err();
    ::kill(cli.pid(), row.signal);
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, row.exitStatus) << cli.err();
    const std::vector<std::string> summaries = linesOf(cli.out());
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(row.boards)) << cli.out();
    for (const std::string &line : summaries) {
        const QJsonObject summary = jsonOf(line);
        EXPECT_EQ(summary["exit_status"].toInt(), row.exitStatus) << line;
        EXPECT_EQ(summary["verification"].toString(), "not done") << line;
    }
    EXPECT_NE(cli.err().find(row.signal == SIGINT ? "interrupted by SIGINT" : "interrupted by SIGTERM"),
              std::string::npos)
        << cli.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedFlash,
                         ::testing::Values(Interruption{"SigintOneBoard", SIGINT, 130, 1},
                                           Interruption{"SigtermOneBoard", SIGTERM, 143, 1},
                                           Interruption{"SigintTwoBoards", SIGINT, 130, 2},
                                           Interruption{"SigtermTwoBoards", SIGTERM, 143, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

struct StopMidway {
    const char *name;
    const char *device;   // --simulate
    std::uint32_t start;  // of a file that takes seconds to send
    std::uint32_t length;
    int signal;
    const char *sending;  // a line that shows data is going out
};

class StoppedMidway : public CliProcess, public ::testing::WithParamInterface<StopMidway> {};

// A run stopped by a signal says what it sent and what the board holds; it was
// interrupted, not unplugged. Originally the summary said 0 bytes programmed,
// the log "Device disconnected before the request was done", and an 8-bit run
// took the signal only after its whole block loop.
TEST_P(StoppedMidway, SaysWhatWasSentAndWhatTheBoardHolds)
{
    const StopMidway &row = GetParam();
    const std::string path = dir.file("big.hex");
    std::ofstream(path, std::ios::binary) << testsupport::makeFirmware(row.start, row.length, 3).text;
    ChildProcess cli(PICBOOT_CLI, {"flash", path, "--simulate", row.device, "--usb-timing", "--json"});
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.readUntil(2, row.sending)) << cli.err();
    ::kill(cli.pid(), row.signal);
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, 128 + row.signal) << cli.err();
    const QJsonObject summary = jsonOf(cli.out());
    EXPECT_TRUE(summary["interrupted"].toBool()) << cli.out();
    EXPECT_EQ(summary["outcome"].toString(), "cancelled") << cli.out();
    EXPECT_EQ(summary["board_left"].toString(), "partly programmed") << cli.out();
    const auto sent = summary["bytes_programmed"].toInteger();
    EXPECT_GT(sent, 0) << cli.out();
    EXPECT_LT(sent, row.length) << "the run went on to its end: " << cli.out();
    EXPECT_NE(cli.err().find("Stopped: interrupted by " + std::string(row.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             "; " + std::to_string(sent) + " bytes sent, the board is left partly programmed"),
              std::string::npos)
        << cli.err();
    EXPECT_EQ(cli.err().find("Device disconnected before the request was done"), std::string::npos) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StoppedMidway,
    ::testing::Values(StopMidway{"FramedBySigterm", "pic32", 0x1D005000, 0x40000, SIGTERM, "progress 10%"},
                      StopMidway{"EightBitBySigint", "pic18", 0x1000, 0x6000, SIGINT, "progress 10%"}),
    [](const auto &info) { return std::string(info.param.name); });

// A station ends on Ctrl-C only once the boards it runs have: each verified,
// each with its record, and the shift's summary still written.
TEST_F(CliProcess, AStationStoppedByASignalLetsItsRunningBoardsFinish)
{
    const std::string path = dir.file("big.hex");
    std::ofstream(path, std::ios::binary) << testsupport::makeFirmware(0x1D005000, 0x20000, 3).text;
    const std::string record = dir.file("record.jsonl");
    ChildProcess cli(PICBOOT_CLI, {"station", path, "--simulate", "pic32", "--usb-timing", "--count", "2", "--log",
                                   record, "--json"});
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.readUntil(2, "Programming device ...")) << cli.err();
    ::kill(cli.pid(), SIGINT);
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, 130) << cli.err();
    const std::vector<std::string> out = linesOf(cli.out());
    ASSERT_EQ(out.size(), 3u) << cli.out();
    for (std::size_t board = 0; board < 2; ++board)
        EXPECT_EQ(jsonOf(out[board])["outcome"].toString(), "verified") << out[board];
    EXPECT_EQ(jsonOf(out[2])["shift"].toObject()["passed"].toInt(), 2) << out[2];
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), 2u);
}

// `picboot-cli flash ... | head -1`. Originally SIGPIPE ended the program at the
// next log line, midway through the flash.
TEST_F(CliProcess, AReaderThatGoesAwayDoesNotStopTheFlash)
{
    ChildProcess cli(PICBOOT_CLI, flashArguments({"--usb-timing"}));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(cli.readUntil(1, "\n")) << cli.err();
    cli.closeStream(1);
    const int status = ChildProcess::exitStatus(cli.wait());

    // 0 only for a verified board: the flash went on to its end.
    EXPECT_EQ(status, cli::ExitStatus::SUCCESS) << cli.err();
    EXPECT_NE(cli.err().find("picboot-cli: standard output could not be written: log lines are lost"),
              std::string::npos)
        << cli.err();
}

// Originally a summary written to a full disk still gave exit status 0.
TEST_F(CliProcess, ASummaryThatCannotBeWrittenIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    ChildProcess cli(PICBOOT_CLI, flashArguments({"--json"}), {Stream{}, Stream{Stream::File, "/dev/full"}, Stream{}});
    ASSERT_TRUE(cli.started());
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, cli::ExitStatus::OUTPUT_LOST) << cli.err();
    EXPECT_NE(cli.err().find("Verification successfull"), std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("picboot-cli: standard output could not be written: the summary is lost"),
              std::string::npos)
        << cli.err();
}

struct ClosedAtStart {
    const char *name;
    std::array<Stream, 3> streams;
    bool json; // stdout is a pipe: the summary must arrive there
};

class ClosedDescriptors : public CliProcess, public ::testing::WithParamInterface<ClosedAtStart> {};

// Originally the first descriptor the program opened (Qt's event descriptor)
// took a closed standard number, and log lines were written into it.
TEST_P(ClosedDescriptors, AreTheNullDeviceAndNeverAFileTheProgramOpened)
{
    const ClosedAtStart &row = GetParam();
    ChildProcess cli(PICBOOT_CLI, flashArguments({"--usb-timing", row.json ? "--json" : "--quiet"}), row.streams);
    ASSERT_TRUE(cli.started());
    bool seenRunning = false;
    int waitStatus = 0;
    const std::map<int, std::string> wrong =
        testsupport::closedDescriptorsTakenOver(cli, row.streams, waitStatus, seenRunning);
    EXPECT_TRUE(seenRunning);
    for (const auto &[fd, target] : wrong)
        ADD_FAILURE() << "descriptor " << fd << " leads to " << target;
    EXPECT_EQ(ChildProcess::exitStatus(waitStatus), cli::ExitStatus::SUCCESS);
    if (row.json) {
        const std::vector<std::string> lines = linesOf(cli.out());
        ASSERT_EQ(lines.size(), 1u) << cli.out();
        EXPECT_EQ(jsonOf(lines[0])["verification"].toString(), "verified") << lines[0];
    }
}

const Stream Closed{Stream::Closed, {}};

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedDescriptors,
    ::testing::Values(ClosedAtStart{"AllThreeClosed", {Closed, Closed, Closed}, false},
                      ClosedAtStart{"StdinAndStderrClosedJsonOnStdout", {Closed, Stream{}, Closed}, true},
                      ClosedAtStart{"StdoutClosed", {Stream{}, Closed, Stream{}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// `picboot-cli flash ... --json >&-`. Originally the summary went to the null
// device and the exit status said all was well.
TEST_F(CliProcess, ASummaryForAStdoutClosedAtStartIsLost_mended)
{
    ChildProcess cli(PICBOOT_CLI, flashArguments({"--json"}), {Stream{}, Closed, Stream{}});
    ASSERT_TRUE(cli.started());
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, cli::ExitStatus::OUTPUT_LOST) << cli.err();
    EXPECT_NE(cli.err().find("Verification successfull"), std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("picboot-cli: standard output was closed when the program started: the summary is lost"),
              std::string::npos)
        << cli.err();
}

struct Asked {
    const char *name;
    std::vector<std::string> arguments; // FILE: a firmware file for the simulated PIC32
    int status;
    std::string out; // stdout as a whole, or its start when it ends in "..."
};

class AskedFor : public CliProcess, public ::testing::WithParamInterface<Asked> {};

TEST_P(AskedFor, ItsTextAndExitStatus)
{
    std::vector<std::string> arguments = GetParam().arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("FILE"), firmware());
    ChildProcess cli(PICBOOT_CLI, arguments);
    ASSERT_TRUE(cli.started());
    const int status = ChildProcess::exitStatus(cli.wait());

    EXPECT_EQ(status, GetParam().status) << cli.err();
    const std::string &wanted = GetParam().out;
    if (wanted.ends_with("..."))
        EXPECT_TRUE(cli.out().starts_with(wanted.substr(0, wanted.size() - 3))) << cli.out();
    else
        EXPECT_EQ(cli.out(), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, AskedFor,
    ::testing::Values(
        Asked{"Version", {"--version"}, 0, std::string("picboot ") + PICBOOT_FILE_VERSION + "\n"},
        Asked{"ShortHelp", {"-h"}, 0, "Usage: picboot-cli COMMAND [FILE] [OPTIONS]\n..."},
        Asked{"Help", {"--help"}, 0, "Usage: picboot-cli COMMAND [FILE] [OPTIONS]\n..."},
        Asked{"ShortQuiet", {"flash", "FILE", "--simulate", "pic32", "-q"}, 0, ""},
        Asked{"NotQuiet", {"flash", "FILE", "--simulate", "pic32"}, 0, "BootLoader Found\n..."},
        Asked{"UnknownShortOption", {"-x"}, cli::ExitStatus::USAGE, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

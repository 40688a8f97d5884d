// flash --all: several boards at once, each with its own outcome.
#include "CliFixture.h"
#include "cli/ExitStatus.h"

#include <QJsonArray>

namespace clitest {
namespace {

using cli::ExitStatus;

// Parses each line as a document of its own. A line that is not a JSON object becomes an empty
// object and stays in the vector, so stray output is not silently dropped.
std::vector<QJsonObject> jsonLines(const std::string &out)
{
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return objects;
}

std::map<std::string, QJsonObject> bySerial(const std::vector<QJsonObject> &objects)
{
    // A later summary replaces an earlier one with the same serial, and objects without a serial
    // share the key "". The size therefore counts distinct serials, not lines.
    std::map<std::string, QJsonObject> boards;
    for (const QJsonObject &o : objects)
        boards[o["device"].toObject()["serial"].toString().toStdString()] = o;
    return boards;
}

sim::FramedOptions pic24With(sim::FaultOptions faults)
{
    sim::FramedOptions options = sim::pic24Bootloader();
    options.faults = faults;
    return options;
}

// The PIC24 sample lies in the PIC18's program memory too, so one file fits both protocols.
TEST_F(CliTest, ThreeFramedAndOneEightBitBoardAreFlashedTogether)
{
    const Firmware firmware = pic24Firmware(7);
    // The handles are kept so that each board's memory can be compared after the run.
    std::vector<std::shared_ptr<sim::FramedBootloader>> framed;
    for (const char *serial : {"F1", "F2", "F3"})
        framed.push_back(plugFramed(sim::pic24Bootloader(), serial));
    auto eightBit = plugEightBit(sim::pic18Bootloader(), "E1");

    const Outcome r = run({"flash", file(firmware), "--all", "--json"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    for (const auto &board : framed) {
        EXPECT_EQ(bytesDiffering(*board, firmware), 0);
        EXPECT_TRUE(board->jumpedToApplication());
    }
    EXPECT_EQ(bytesDiffering(*eightBit, firmware), 0);
    const auto boards = bySerial(jsonLines(r.out));
    // Asserted before the loop, which would pass over an empty map without a single check.
    ASSERT_EQ(boards.size(), 4u) << r.out;
    for (const auto &[serial, summary] : boards) {
        EXPECT_EQ(summary["exit_status"].toInt(), 0) << serial;
        EXPECT_EQ(summary["verification"].toString(), "verified") << serial;
    }
    EXPECT_EQ(boards.at("E1")["protocol"].toString(), "8-bit");
    EXPECT_EQ(boards.at("F2")["protocol"].toString(), "framed");
}

TEST_F(CliTest, FailedBoardsAreNamedAndTheOthersStillVerify)
{
    const Firmware firmware = pic24Firmware(3);
    // Replies count from 1: boot info and erase are answered, and the first program frame is the
    // one left without a reply.
    plugFramed(pic24With({.dropReply = 3}), "DROPPED");
    plugFramed(pic24With({.leaveBusAfterReports = 12}), "UNPLUGGED");
    auto first = plugFramed(sim::pic24Bootloader(), "GOOD1");
    auto second = plugFramed(sim::pic24Bootloader(), "GOOD2");

    const Outcome r = run({"flash", file(firmware), "--all"});

    // The two failures exit with 4 and 5, and the run as a whole takes the 5.
    EXPECT_EQ(r.status, ExitStatus::DEVICE_LOST) << "the highest of the failures";
    EXPECT_EQ(bytesDiffering(*first, firmware), 0);
    EXPECT_EQ(bytesDiffering(*second, firmware), 0);
    EXPECT_NE(r.out.find("GOOD1: Verification successfull\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GOOD2: Verification successfull\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("GOOD2: progress 100%"), std::string::npos) << r.err;
    const std::size_t verdict = r.err.find("picboot-cli: 2 of 4 boards failed: ");
    ASSERT_NE(verdict, std::string::npos) << r.err;
    // Progress lines earlier in stderr name the good boards too, so only the text from the verdict
    // on can show that they are not listed as failed.
    const std::string failed = r.err.substr(verdict);
    EXPECT_NE(failed.find("DROPPED (exit 4: the device did not answer in time)"), std::string::npos)
        << failed;
    EXPECT_NE(failed.find("UNPLUGGED (exit 5: the device was lost"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("GOOD"), std::string::npos) << failed;
}

TEST_F(CliTest, OnATerminalEachBoardKeepsOneLine)
{
    plugFramed(sim::pic24Bootloader(), "B1");
    plugFramed(sim::pic24Bootloader(), "B2");

    // The final true sets the platform's terminal flag, which brings the redrawn board lines
    // checked below instead of plain progress lines.
    const Outcome r = run({"flash", file(pic24Firmware()), "--all", "--no-reset"}, true);

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    // ESC[2A moves the cursor up two lines, one for each of the two boards.
    EXPECT_NE(r.err.find("\x1b[2A"), std::string::npos) << "the board lines are redrawn in place";
    // Only the text after the last redraw shows the final state; earlier redraws may hold
    // part-filled bars.
    const std::size_t last = r.err.rfind("\x1b[2A");
    EXPECT_NE(r.err.find("B1 [####################] 100% Verification successfull", last), std::string::npos)
        << r.err.substr(last);
    EXPECT_NE(r.err.find("B2 [####################] 100% Verification successfull", last), std::string::npos);
    EXPECT_EQ(r.out.find("Verification successfull"), std::string::npos)
        << "no log lines under the board lines";
}

TEST_F(CliTest, SimulatedBoardsHaveDistinctSerialsAndTheirOwnFlash)
{
    // Nothing is plugged into the fixture's bus here: --simulate and --count make the three boards
    // within the run.
    const Outcome r = run({"flash", file(pic32Firmware()), "--all", "--simulate", "pic32", "--count", "3",
                           "--usb-timing", "--json", "--no-reset"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    const auto boards = bySerial(jsonLines(r.out));
    ASSERT_EQ(boards.size(), 3u) << r.out;
    for (const char *serial : {"SIM0001", "SIM0002", "SIM0003"}) {
        // at() throws on a missing key, so the key is asserted first.
        ASSERT_TRUE(boards.contains(serial)) << serial;
        EXPECT_EQ(boards.at(serial)["verification"].toString(), "verified");
        EXPECT_GT(boards.at(serial)["simulated_flash_s"].toDouble(), 0.0) << serial;
    }
}

} // namespace
} // namespace clitest

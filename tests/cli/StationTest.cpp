// picboot-cli station on the virtual bus: boards plugged before it starts and
// while it runs, a record per board, serial numbers that go to one verified
// board each, and what it refuses before any board is touched.
#include "CliFixture.h"

#include "cli/ExitStatus.h"

#include <QJsonArray>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace clitest {
namespace {

using cli::ExitStatus;

// stationArguments passes the same address as the text "1D07F000"; the two must be changed
// together, or serialIn reads where no number was written.
constexpr std::uint32_t SERIAL_AT = 0x1D07F000; // program memory of the simulated PIC32, past the file

// Empty lines are dropped, so the size of the result counts real output lines; a last line without
// a newline is still included.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::string contentsOf(const std::string &path)
{
    // A file that does not exist yet gives an empty string, which lets the replug test poll the
    // log before the station has created it. Binary mode keeps line ends as written for the exact
    // comparisons.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint32_t serialIn(const sim::FramedBootloader &board)
{
    std::uint32_t n = 0;
    // The number is stored lowest byte first: 1000 is 0x3E8, so the bytes E8 03 00 00 starting at
    // SERIAL_AT give 1000.
    for (std::uint32_t i = 0; i < 4; ++i)
        n |= std::uint32_t{board.readByte(SERIAL_AT + i)} << (8 * i);
    return n;
}

class Station : public CliTest {
protected:
    // `k` decides both the USB serial number and the port, so plugging the same `k` again is the
    // same board in the same slot. The returned device lets a test read the memory, while
    // `plugged` keeps the handle needed to unplug it. Keep `k` to one digit: a test finds its
    // board from the last digit of the slot.
    std::shared_ptr<sim::FramedBootloader> plugBoard(int k, sim::FaultOptions faults = {})
    {
        sim::FramedOptions options = sim::pic32Bootloader();
        options.faults = faults;
        auto device = std::make_shared<sim::FramedBootloader>(options);
        hid::platform::VirtualDeviceInfo info = sim::bootloaderInfo("BOARD" + std::to_string(k));
        info.port = "0000:00:14.0-1." + std::to_string(k);
        plugged[k] = simulated.plug(info, device);
        return device;
    }
    std::vector<std::string> stationArguments(const Firmware &firmware, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments{"station", file(firmware),       "--serial-at",
                                           "1D07F000", "--serial-start",    "1000",
                                           "--serial-state", dir.file("serial.txt"), "--log",
                                           dir.file("record.jsonl")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
    // A line that is not valid JSON becomes an empty object and is not dropped, so the number of
    // records still equals the number of log lines.
    std::vector<QJsonObject> records() const
    {
        std::vector<QJsonObject> out;
        for (const std::string &line : linesOf(contentsOf(dir.file("record.jsonl"))))
            out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return out;
    }

    std::map<int, std::shared_ptr<hid::platform::VirtualHidDevice>> plugged;
};

TEST_F(Station, EachBoardIsVerifiedWithANumberOfItsOwnAndOneRecord)
{
    const Firmware firmware = pic32Firmware();
    std::vector<std::shared_ptr<sim::FramedBootloader>> boards;
    for (int k = 1; k <= 3; ++k)
        boards.push_back(plugBoard(k));

    const Outcome r = run(stationArguments(firmware, {"--count", "3", "--station", "line 4", "--json"}));

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    std::set<std::uint32_t> numbers;
    // The set makes no assumption about which board gets which number, while three distinct values
    // still prove that none was given twice.
    for (const auto &board : boards) {
        EXPECT_EQ(bytesDiffering(*board, firmware), 0);
        numbers.insert(serialIn(*board));
    }
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{1000, 1001, 1002}));
    // The state file holds the next number to give, not the last one given: three boards from 1000
    // leave 1003.
    EXPECT_EQ(contentsOf(dir.file("serial.txt")), "1003\n");
    const std::vector<QJsonObject> recorded = records();
    ASSERT_EQ(recorded.size(), 3u);
    const QStringList fields{"log_format", "time",          "host",    "station",     "slot",
                             "usb_serial", "device_id",     "part",    "file",        "file_sha256",
                             "serial_number", "outcome",    "reason",  "exit_status", "elapsed_s",
                             "bytes_sent", "picboot_version"};
    for (const QJsonObject &record : recorded) {
        // The equal count together with the lookup of each name pins the exact set of fields: one
        // added to the record fails here, one removed fails below.
        EXPECT_EQ(record.keys().size(), fields.size());
        for (const QString &field : fields)
            EXPECT_TRUE(record.contains(field)) << field.toStdString();
        EXPECT_EQ(record["outcome"].toString(), "verified");
        EXPECT_EQ(record["station"].toString(), "line 4");
        EXPECT_EQ(record["part"].toString(), "PIC32MX795F512L");
        // A slot ending in "-1.2" has last digit 2 and so belongs to boards[1]. This ties the
        // logged number to the memory of that very board, not just to the set of numbers.
        EXPECT_EQ(static_cast<std::uint32_t>(record["serial_number"].toInteger()),
                  serialIn(*boards.at(static_cast<std::size_t>(record["slot"].toString().back().digitValue() - 1))));
    }
    // One object per board on stdout, then the shift.
    const std::vector<std::string> out = linesOf(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    const QJsonObject shift = QJsonDocument::fromJson(QByteArray::fromStdString(out.back())).object()["shift"].toObject();
    EXPECT_EQ(shift["passed"].toInt(), 3);
    EXPECT_EQ(shift["failed"].toInt(), 0);
}

// A board plugged while the station runs is flashed; one whose run failed is
// tried again once it is replugged, and keeps no number it failed with.
TEST_F(Station, AFailedBoardIsTriedAgainWhenReplugged)
{
    const Firmware firmware = pic32Firmware();
    sim::FaultOptions dropped;
    dropped.dropReply = 3; // a program reply
    plugBoard(1, dropped);
    // run() blocks this thread until the station ends, so the replugging needs a thread of its
    // own. Its wait is bounded at 3000 times 10 ms, about 30 seconds, after which it goes on even
    // if no failure was logged.
    std::thread operatorAtTheBench([&] {
        // Once the failure is recorded: unplug the board and plug it again, well.
        for (int i = 0; i < 3000 && contentsOf(dir.file("record.jsonl")).find("no answer") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The unplug has to come before plugBoard(1), which replaces plugged[1] with the new
        // device's handle.
        bus->unplug(*plugged[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        plugBoard(1);
    });

    // The count is of verified boards: the failed attempt does not use it up, so the station is
    // still running when the board returns.
    const Outcome r = run(stationArguments(firmware, {"--count", "1"}));
    // The join must come before the first ASSERT, which returns on failure; destroying a thread
    // that is still joinable would end the whole test program.
    operatorAtTheBench.join();

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    const std::vector<std::string> out = linesOf(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_TRUE(out[0].starts_with("FAIL 0000:00:14.0-1.1 BOARD1 PIC32MX795F512L")) << out[0];
    EXPECT_TRUE(out[1].starts_with("PASS 0000:00:14.0-1.1 BOARD1 PIC32MX795F512L serial 1000 ")) << out[1];
    EXPECT_TRUE(out[2].starts_with("shift: 1 passed, 1 failed, yield 50.0%")) << out[2];
    const std::vector<QJsonObject> recorded = records();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0]["outcome"].toString(), "no answer");
    EXPECT_EQ(recorded[0]["exit_status"].toInt(), ExitStatus::NO_ANSWER);
    EXPECT_EQ(recorded[1]["serial_number"].toInt(), 1000) << "the failed board's number is given again";
    EXPECT_EQ(contentsOf(dir.file("serial.txt")), "1001\n");
}

struct Refusal {
    const char *name;
    // The word STATE stands for the state file's path, which lies in the test's own directory and
    // is not known when the rows are built; the test body replaces it.
    std::vector<std::string> options;
    const char *state; // the state file's contents before; nullptr: none
    const char *error;
    bool atTheFirstBoard; // refused once the first board described itself
};

void PrintTo(const Refusal &row, std::ostream *os)
{
    *os << row.name;
}

class StationRefusals : public Station, public ::testing::WithParamInterface<Refusal> {};

// Nothing goes to any board: the board keeps what it held.
TEST_P(StationRefusals, SayWhyAndLeaveEveryBoardAlone)
{
    const Refusal &row = GetParam();
    const Firmware older = pic32Firmware(8);
    auto board = plugBoard(1);
    ASSERT_EQ(run({"flash", file(older, "older.hex"), "--no-reset"}).status, ExitStatus::SUCCESS);
    // nullptr and an empty text are different cases: only nullptr leaves the file uncreated.
    if (row.state)
        std::ofstream(dir.file("serial.txt")) << row.state;
    std::vector<std::string> arguments{"station", file(pic32Firmware())};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    for (std::string &argument : arguments)
        if (argument == "STATE")
            argument = dir.file("serial.txt");

    const Outcome r = run(arguments);

    EXPECT_EQ(r.status, ExitStatus::USAGE) << r.err;
    EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
    EXPECT_EQ(bytesDiffering(*board, older), 0) << "a board was written";
    if (row.atTheFirstBoard) {
        EXPECT_NE(r.out.find("FAIL 0000:00:14.0-1.1 BOARD1"), std::string::npos) << r.out;
    }
}

// One byte holds at most 255, so 300 is refused before a board is looked at. The address 1FC00000
// can be judged only against the memory a board reports, so that row also expects a FAIL line for
// the board. The last row works because the only board sits on port 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationRefusals,
    ::testing::Values(
        Refusal{"ANumberWiderThanItsWidth",
                {"--serial-at", "1D07F000", "--serial-width", "1", "--serial-start", "300", "--serial-state", "STATE"},
                nullptr, "serial number 300 does not fit in 1 bytes", false},
        Refusal{"AStateFileThatIsNotANumber", {"--serial-at", "1D07F000", "--serial-state", "STATE"}, "ten\n",
                "does not hold a number: 'ten'", false},
        Refusal{"AStateFileThatCannotBeWritten",
                {"--serial-at", "1D07F000", "--serial-state", "/proc/picboot-serial.txt"}, nullptr,
                "/proc/picboot-serial.txt", false},
        Refusal{"ANumberOverTheFilesOwnData", {"--serial-at", "1D005000", "--serial-state", "STATE"}, nullptr,
                "overlaps the file's data", false},
        Refusal{"ANumberWhereTheRunWritesNothing", {"--serial-at", "1FC00000", "--serial-state", "STATE"},
                nullptr, "is not in program memory or EEPROM", true},
        Refusal{"APortNoBoardIsIn", {"--port", "1.7"}, nullptr,
                "no board on port 1.7; boards are in 0000:00:14.0-1.1", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The file is read once; one changed on disk starts no new board.
TEST_F(Station, AFileChangedOnDiskStartsNoNewBoard)
{
    const std::string path = file(pic32Firmware());
    std::shared_ptr<sim::FramedBootloader> board;
    // The order matters: the station gets 300 ms to read the file, then the file changes, and only
    // then does a board appear.
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(path, std::ios::app) << ":00000001FF\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto plugging = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
        // The marker bytes are put in before the board is plugged, so an erase at this address
        // would turn 0x42 into something else.
        plugging->flash().program(0x1D005000, std::vector<std::uint8_t>(16, 0x42));
        board = plugging;
        simulated.plug(sim::bootloaderInfo("BOARD1"), plugging);
    });
    // No --count is given, so the refusal is what ends this run.
    const Outcome r = run({"station", path});
    // `board` is assigned in the other thread; joining first makes it valid to read here.
    editor.join();

    EXPECT_EQ(r.status, ExitStatus::USAGE) << r.err;
    EXPECT_NE(r.err.find("changed on disk"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
    ASSERT_TRUE(board);
    EXPECT_EQ(board->readByte(0x1D005000), 0x42) << "the board was erased";
}

} // namespace
} // namespace clitest

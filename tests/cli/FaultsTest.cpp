// What each kind of failure exits with, and that refusals send nothing.
#include "CliFixture.h"
#include "cli/ExitStatus.h"

#include <algorithm>
#include <filesystem>

namespace clitest {
namespace {

using cli::ExitStatus;

struct BadArguments {
    const char *name;
    std::vector<std::string> arguments;
    const char *named; // what the one error line must name
};

// A file cut short at a line end, as an interrupted download leaves it.
const std::string CutShort = pic32Firmware().text.substr(0, pic32Firmware().text.rfind(':'));

class RefusedArguments : public CliTest, public ::testing::WithParamInterface<BadArguments> {
protected:
    // "@name" stands for a damaged file of that name.
    std::vector<std::string> withFiles(std::vector<std::string> arguments)
    {
        // The first record's bytes 02, 00, 00, 04, 00, 00 add up to 06, so its checksum would have
        // to be FA, and FB is one too high. In the second, z is no hexadecimal digit. CutShort
        // ends before the last ':' of the file, so its lines are whole and only the final record
        // is gone.
        const std::map<std::string, std::string> damaged{{"@bad-checksum.hex", ":020000040000FB\n"},
                                                         {"@bad-digit.hex", ":10000000zz\n"},
                                                         {"@cut-short.hex", CutShort}};
        // Only an argument that equals a damaged name is replaced, by the path of a file written
        // for it; substr drops the @. A path such as /nonexistent/f.hex goes through unchanged.
        for (std::string &a : arguments)
            if (damaged.contains(a))
                a = writeText(a.substr(1), damaged.at(a));
        return arguments;
    }
};

TEST_P(RefusedArguments, OneLineNamesTheProblemAndNothingIsSent)
{
    // A working bootloader is on the bus, so a count of 0 reports shows that the refusal came
    // first, not that there was no device to talk to.
    auto device = plugFramed(sim::pic32Bootloader());

    const Outcome r = run(withFiles(GetParam().arguments));

    EXPECT_EQ(r.status, ExitStatus::USAGE);
    EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.starts_with("picboot-cli: ")) << r.err;
    EXPECT_EQ(device->reportsReceived(), 0u);
}

// Each row runs through both tests of RefusedArguments, the one above and the --json one below.
// The last argument makes the row's name part of the test name, so it must be unique and hold only
// letters, digits and underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArguments,
    ::testing::Values(
        BadArguments{"UnknownCommand", {"frobnicate"}, "'frobnicate'"},
        BadArguments{"NoCommand", {"--vid", "04D8"}, "no command"},
        BadArguments{"VidNotHex", {"info", "--vid", "04G8"}, "--vid: '04G8'"},
        BadArguments{"PidTooLong", {"info", "--pid=1003C"}, "--pid: '1003C'"},
        BadArguments{"BitsNotAWidth", {"info", "--bits", "12"}, "--bits: '12'"},
        BadArguments{"OptionWithoutValue", {"info", "--serial"}, "--serial: needs a value"},
        BadArguments{"UnknownOption", {"info", "--fast"}, "'--fast'"},
        BadArguments{"FlashWithoutFile", {"flash"}, "flash: which file"},
        BadArguments{"ExtraArgument", {"erase", "x.hex"}, "'x.hex'"},
        BadArguments{"TimingWithoutSimulation", {"info", "--usb-timing"}, "--usb-timing"},
        BadArguments{"AllWithoutFlash", {"verify", "x.hex", "--all"}, "--all: only with flash"},
        BadArguments{"AllWithSerial", {"flash", "x.hex", "--all", "--serial", "S"}, "--all: takes every"},
        BadArguments{"CountWithoutSimulation", {"info", "--count", "2"}, "--count: only with --simulate"},
        BadArguments{"CountOutOfRange", {"info", "--simulate", "pic32", "--count", "0"}, "--count: '0'"},
        BadArguments{"MissingFile", {"flash", "/nonexistent/f.hex"}, "/nonexistent/f.hex: no such file"},
        BadArguments{"BadChecksum", {"flash", "@bad-checksum.hex"}, "bad-checksum.hex: Line 1: checksum"},
        BadArguments{"BadDigit", {"verify", "@bad-digit.hex"}, "bad-digit.hex: line 1:"},
        // Originally the records before the cut were programmed and "verified".
        BadArguments{"NoEndOfFileRecord_mended",
                     {"flash", "@cut-short.hex"},
                     "cut-short.hex: no end-of-file record: the file may be incomplete"},
        BadArguments{"NoEndOfFileRecordWithAll_mended",
                     {"flash", "@cut-short.hex", "--all"},
                     "cut-short.hex: no end-of-file record: the file may be incomplete"},
        BadArguments{"PathLongerThanTheSystemTakes", {"flash", "/" + std::string(5000, 'f')}, "File name too long"},
        BadArguments{"DamagedFileWithAll", {"flash", "@bad-checksum.hex", "--all"}, "Line 1: checksum"},
        BadArguments{"MissingFileWithAll", {"flash", "/nonexistent/f.hex", "--all"}, "no such file"}),
    [](const auto &info) { return std::string(info.param.name); });

// Originally --json printed nothing when the arguments or the file were refused,
// or with --all when the file was.
TEST_P(RefusedArguments, WithJsonOneSummarySaysWhy)
{
    plugFramed(sim::pic32Bootloader());
    std::vector<std::string> arguments = withFiles(GetParam().arguments);
    // Put first, so that --json comes before the argument that is refused; the next test covers
    // the reverse order.
    arguments.insert(arguments.begin(), "--json");

    const Outcome r = run(arguments);

    EXPECT_EQ(r.status, ExitStatus::USAGE);
    // Asserted because json() reads the whole output as one document and would give an empty
    // object for two lines.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const QJsonObject summary = r.json();
    EXPECT_EQ(summary["exit_status"].toInt(), ExitStatus::USAGE) << r.out;
    EXPECT_NE(summary["error"].toString().toStdString().find(GetParam().named), std::string::npos) << r.out;
}

TEST_F(CliTest, JsonAfterTheRefusedArgumentStillGivesOneSummary)
{
    // The test does not create app.hex, yet the error expected is the one about --fast: the
    // options are judged before the file is looked for. The command stands before the refused
    // option and is still reported.
    const Outcome r = run({"flash", "app.hex", "--fast", "--json"});
    EXPECT_EQ(r.status, ExitStatus::USAGE);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.json()["error"].toString(), "'--fast' is not an option") << r.out;
    EXPECT_EQ(r.json()["command"].toString(), "flash") << r.out;
}

TEST_F(CliTest, WithAllAndNoBoardOneSummarySaysSo)
{
    // The file is good and the bus is empty, so there is no board to write a summary for, and the
    // run must still write one.
    const Outcome r = run({"flash", file(pic32Firmware()), "--all", "--json"});
    EXPECT_EQ(r.status, ExitStatus::NO_DEVICE);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.json()["exit_status"].toInt(), ExitStatus::NO_DEVICE) << r.out;
    EXPECT_EQ(r.json()["verification"].toString(), "not done") << r.out;
}

// Originally the first 255 characters of the name were read: here another firmware.
TEST_F(CliTest, ALongFileNameFlashesThatFileNotTheOneItsFirst255CharactersName_mended)
{
    auto device = plugFramed(sim::pic32Bootloader());
    const Firmware named = pic32Firmware(1), other = pic32Firmware(2);
    // The folder's 200 characters and the file's 104 each stay within the 255 that common file
    // systems allow for one name. With the slash they make 305, past 255 even before the temporary
    // directory is added. The folder must exist before writeText, since a file stream creates no
    // directories.
    const std::string folder = dir.file(std::string(200, 'd'));
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/" + std::string(100, 'f') + ".hex";
    ASSERT_GT(path.size(), 255u);
    // The path cut to 255 characters names a real file with other contents, so a shortened name
    // would open without error and the byte comparison would show it. writeText puts the directory
    // in front again, so dir.file("") is stripped from both paths.
    writeText(path.substr(0, 255).substr(dir.file("").size()), other.text);
    writeText(path.substr(dir.file("").size()), named.text);

    const Outcome r = run({"flash", path, "--json"});

    EXPECT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    EXPECT_EQ(bytesDiffering(*device, named), 0);
    EXPECT_EQ(r.json()["file"].toString().toStdString(), path);
}

TEST_F(CliTest, AFileWithoutDataRecordsIsRefused)
{
    auto device = plugFramed(sim::pic32Bootloader());
    // The end-of-file record is there, so the file is complete, unlike the cut-short one; it is
    // refused because there would be nothing to program.
    const Outcome r = run({"flash", writeText("empty.hex", hextest::endOfFile)});
    EXPECT_EQ(r.status, ExitStatus::USAGE);
    EXPECT_NE(r.err.find("holds no data records"), std::string::npos) << r.err;
    EXPECT_EQ(device->reportsReceived(), 0u);
}

TEST_F(CliTest, NoMatchingDevice)
{
    // The device behind it is a working bootloader; only the application's identity it is plugged
    // with keeps it from matching.
    simulated.plug(sim::applicationInfo(), std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    EXPECT_EQ(run({"flash", file(pic32Firmware())}).status, ExitStatus::NO_DEVICE);
    EXPECT_EQ(run({"info", "--pid", "0042"}).status, ExitStatus::NO_DEVICE);
    EXPECT_EQ(run({"list", "--vid", "1234"}).status, ExitStatus::NO_DEVICE);
}

TEST_F(CliTest, TwoBootloadersAreRefusedUntilOneIsChosen)
{
    auto first = plugFramed(sim::pic32Bootloader(), "BOARD-A");
    auto second = plugFramed(sim::pic32Bootloader(), "BOARD-B");
    const Firmware firmware = pic32Firmware();

    const Outcome refused = run({"flash", file(firmware)});
    EXPECT_EQ(refused.status, ExitStatus::USAGE);
    EXPECT_NE(refused.err.find("BOARD-A"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("BOARD-B"), std::string::npos) << refused.err;
    EXPECT_EQ(first->reportsReceived() + second->reportsReceived(), 0u);

    EXPECT_EQ(run({"flash", file(firmware), "--serial", "BOARD-B"}).status, ExitStatus::SUCCESS);
    EXPECT_EQ(first->reportsReceived(), 0u) << "the other board was talked to";
    EXPECT_EQ(bytesDiffering(*second, firmware), 0);

    // BOARD-A has received nothing up to here, so its firmware can only come from this run, which
    // shows that number 1 picked it.
    const Outcome byNumber = run({"flash", file(firmware), "--device", "1", "--no-reset"});
    EXPECT_EQ(byNumber.status, ExitStatus::SUCCESS) << byNumber.err;
    EXPECT_EQ(bytesDiffering(*first, firmware), 0);
}

struct Fault {
    const char *name;
    const char *command;
    sim::FaultOptions faults;
    bool eightBit;
    int status;
};

// Each row gives one fault to an otherwise normal bootloader. A corrupted checksum reply ends like
// a dropped one, with NO_ANSWER and not MISMATCH, because a damaged reply proves nothing about the
// memory.
class DeviceFaults : public CliTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DeviceFaults, ExitStatusSaysWhatHappened)
{
    const Fault &fault = GetParam();
    // The image has to lie where the chosen bootloader takes programs: from 0x1000 for the PIC18,
    // from 0x1D005000 for the PIC32.
    const Firmware firmware = fault.eightBit ? pic18Firmware() : pic32Firmware();
    if (fault.eightBit) {
        sim::EightBitOptions options = sim::pic18Bootloader();
        // Both kinds take the same FaultOptions, but the counts reach different points. Leaving
        // after 3 reports, the 8-bit device has had the two queries and one report of the run
        // itself.
        options.faults = fault.faults;
        plugEightBit(options);
    } else {
        sim::FramedOptions options = sim::pic32Bootloader();
        options.faults = fault.faults;
        plugFramed(options);
    }

    const Outcome r = run({fault.command, file(firmware)});

    EXPECT_EQ(r.status, fault.status) << r.out << r.err;
    EXPECT_EQ(r.out.find("Verification successfull"), std::string::npos);
}

// Framed replies: 1 boot info, 2 erase, 3.. program frames; for verify, 2 is the checksum.
// 8-bit reports: 1 the framed query, 2 the 8-bit query, then the run.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFaults,
    ::testing::Values(
        Fault{"ChecksumReplyDropped", "verify", {.dropReply = 2}, false, ExitStatus::NO_ANSWER},
        Fault{"ProgramReplyDropped", "flash", {.dropReply = 3}, false, ExitStatus::NO_ANSWER},
        Fault{"ChecksumReplyCorrupted", "verify", {.corruptReplyChecksum = 2}, false, ExitStatus::NO_ANSWER},
        Fault{"UnpluggedWhileProgramming",
              "flash",
              {.leaveBusAfterReports = 12},
              false,
              ExitStatus::DEVICE_LOST},
        Fault{"EightBitUnpluggedWhileProgramming",
              "flash",
              {.leaveBusAfterReports = 12},
              true,
              ExitStatus::DEVICE_LOST},
        Fault{"EightBitUnpluggedWhileReadingBack",
              "verify",
              {.leaveBusAfterReports = 3},
              true,
              ExitStatus::DEVICE_LOST}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailingTransport {
    const char *name;
    std::function<void(hid::platform::VirtualHidDevice &)> breakIt;
    int status;
    const char *reason; // the system's words, as the backend gives them
    const char *logged; // the log line that carries them, if any
};

class TransportFailures : public CliTest, public ::testing::WithParamInterface<FailingTransport> {};

// The message says why the transport failed, not only that the device went quiet
// or away.
TEST_P(TransportFailures, TheMessageCarriesTheSystemsReason)
{
    // Plugged directly and not through plugFramed, which returns the bootloader: the faults are
    // set on the virtual device that plug returns, while the bootloader itself has none.
    const auto device = simulated.plug(sim::bootloaderInfo(),
                                       std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    GetParam().breakIt(*device);

    const Outcome r = run({"flash", file(pic32Firmware())});

    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    // A row whose logged is null makes no claim about the log, and find must not be given a null
    // pointer.
    if (GetParam().logged) {
        EXPECT_NE(r.out.find(GetParam().logged), std::string::npos) << r.out;
    }
}

// A failing write ends in DEVICE_LOST. With a failing read the query can still go out and only its
// answer is missing, so that row ends in NO_ANSWER, and the system's reason is expected in the log
// as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportFailures,
    ::testing::Values(FailingTransport{"WriteFails",
                                       [](auto &d) { d.setWriteFault(hid::platform::WriteFault::Fail); },
                                       ExitStatus::DEVICE_LOST,
                                       "Unable to write to the USB device. (write virtual/1: Input/output error)",
                                       nullptr},
                      FailingTransport{"ReadFails",
                                       [](auto &d) { d.setReadFault(true); },
                                       ExitStatus::NO_ANSWER,
                                       "did not answer the query (read virtual/1: Input/output error)",
                                       "Reading from the USB device stopped (read virtual/1: Input/output error)"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace clitest

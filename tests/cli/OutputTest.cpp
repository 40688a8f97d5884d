// What a script reads: the JSON summaries and the quiet mode.
#include "CliFixture.h"
#include "cli/ExitStatus.h"
#include "picboot_version.h"

#include <QJsonArray>

namespace clitest {
namespace {

using cli::ExitStatus;

TEST_F(CliTest, JsonFlashSummaryIsAllThereIsOnStdout)
{
    plugFramed(sim::pic32Bootloader());
    const Outcome r = run({"flash", file(pic32Firmware()), "--json"});

    ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
    QJsonParseError error{};
    const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.err.find("Verification successfull"), std::string::npos) << "log lines go to stderr";
    EXPECT_EQ(s["exit_status"].toInt(), 0);
    EXPECT_EQ(s["verification"].toString(), "verified");
    EXPECT_EQ(s["bytes_programmed"].toInt(), 2048);
    EXPECT_EQ(s["device"].toObject()["serial"].toString(), "SIM0001");
    EXPECT_GT(s["elapsed_s"].toDouble(), 0.0);
    // erase, 2048 bytes in 16-byte records: 13 frames of up to ten records, checksum
    EXPECT_EQ(s["reports_in"].toInt(), 1 + 13 + 1);
    EXPECT_GT(s["reports_out"].toInt(), s["reports_in"].toInt());
    EXPECT_FALSE(s.contains("simulated_flash_s")) << "only a simulated device knows its flash time";
}

TEST_F(CliTest, JsonInfoGivesTheNumbers)
{
    plugFramed(sim::pic32Bootloader());
    const Outcome framed = run({"info", "--json"});
    ASSERT_EQ(framed.status, ExitStatus::SUCCESS) << framed.err;
    const QJsonObject f = framed.json();
    EXPECT_EQ(f["protocol"].toString(), "framed");
    EXPECT_EQ(f["bits"].toInt(), 32);
    EXPECT_EQ(f["version"].toString(), "1.2");
    EXPECT_EQ(f["device_id"].toInt(), 0x4307);
    EXPECT_EQ(f["part"].toString(), "PIC32MX795F512L");
    EXPECT_EQ(f["flash_start"].toInteger(), 0x1D005000);
    EXPECT_EQ(f["flash_size"].toInteger(), 0x1D080000 - 0x1D005000);
    for (const auto &device : bus->devices())
        bus->unplug(*device);

    plugEightBit();
    const QJsonObject e = run({"info", "--json"}).json();
    EXPECT_EQ(e["protocol"].toString(), "8-bit");
    EXPECT_EQ(e["flash_start"].toInteger(), 0x1000);
    const QJsonArray regions = e["regions"].toArray();
    ASSERT_EQ(regions.size(), 4);
    EXPECT_EQ(regions[3].toObject()["start"].toInteger(), 0xF00000);
}

TEST_F(CliTest, JsonListAndQuietRuns)
{
    plugFramed(sim::pic32Bootloader(), "BOARD-A");
    simulated.plug(sim::applicationInfo("BOARD-B"),
                   std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));

    const QJsonArray devices = run({"list", "--json"}).json()["devices"].toArray();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_TRUE(devices[0].toObject()["bootloader"].toBool());
    EXPECT_EQ(devices[1].toObject()["pid"].toString(), "0001");

    const Outcome quiet = run({"flash", file(pic32Firmware()), "--quiet", "--serial", "BOARD-A"});
    EXPECT_EQ(quiet.status, ExitStatus::SUCCESS);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// A station's records outlive the program that wrote them.
TEST_F(CliTest, EveryJsonDocumentNamesTheVersionThatWroteIt)
{
    plugFramed(sim::pic32Bootloader());
    const std::string hex = file(pic32Firmware());
    const std::vector<std::string> runs[] = {
        {"list", "--json"},
        {"flash", hex, "--json"},
        {"info", "--serial", "NO-SUCH-BOARD", "--json"}, // ended before a device
        {"flash", hex, "--bits", "7", "--json"},          // a bad argument
        {"flash", hex, "--all", "--json"},                // one summary per board
        {"--version", "--json"},
    };
    for (const std::vector<std::string> &arguments : runs) {
        const Outcome r = run(arguments);
        SCOPED_TRACE(arguments[0] + " " + arguments[1] + ": " + r.out);
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        EXPECT_EQ(r.json()["picboot_version"].toString().toStdString(), PICBOOT_FILE_VERSION);
    }
}

// The built-in simulation: its device keeps USB time, and the flash time of the
// board flashed is reported, also when it is one of several.
TEST_F(CliTest, SimulatedRunReportsTheFlashTime)
{
    const std::string hex = file(pic18Firmware());
    for (const std::vector<std::string> &choice :
         {std::vector<std::string>{}, std::vector<std::string>{"--count", "3", "--serial", "SIM0002"}}) {
        std::vector<std::string> arguments{"flash", hex, "--simulate", "pic18", "--usb-timing", "--json"};
        arguments.insert(arguments.end(), choice.begin(), choice.end());
        SCOPED_TRACE(arguments.size());
        const Outcome r = run(arguments);

        ASSERT_EQ(r.status, ExitStatus::SUCCESS) << r.err;
        const QJsonObject s = r.json();
        // Erasing 28 KiB at 5 ms per KiB, then writing 1 KiB at 5 us per byte.
        EXPECT_NEAR(s["simulated_flash_s"].toDouble(), 0.140 + 0.00512, 1e-6);
        EXPECT_GT(s["elapsed_s"].toDouble(), s["simulated_flash_s"].toDouble());
        // Nothing beats the wire: a run under its bound would mean reports or flash time went uncounted.
        EXPECT_GT(s["bound_s"].toDouble(), s["simulated_flash_s"].toDouble());
        EXPECT_GE(s["elapsed_over_bound"].toDouble(), 1.0);
    }
}

} // namespace
} // namespace clitest

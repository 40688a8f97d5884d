// The board record: its fields, their names and order, and a line that stays
// one line and valid JSON whatever the texts hold.
#include "flow/station/BoardRecord.h"

#include "picboot_version.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using flow::station::BoardRecord;
using flow::station::Outcome;
using flow::station::RecordJson;

// Checks the text RecordJson makes of a board record, working from one record with known values in
// its fields. The tests take it by value and change just the fields they are about, so the
// expected text for the rest stays the same. The text is compared whole, then by fragments around
// optional fields, then by parsing it back with Qt; the outcome names are checked by themselves.
BoardRecord verifiedBoard()
{
    BoardRecord r;
    // A fixed instant, so that the expected text can be written out. The last three digits, 123,
    // must come back as the fraction .123.
    r.time = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1797329045123)); // 2026-12-15T10:04:05.123Z
    r.host = "line3-pc";
    r.station = "line3";
    r.slot = "1-1.4";
    r.usbSerial = "A1B2C3";
    // Written in hexadecimal here but expected as the decimal 13, since JSON has no hexadecimal
    // numbers.
    r.deviceId = 0x0D;
    r.part = "PIC32MX795F512L";
    r.file = "/srv/fw/app-2.4.hex";
    r.fileSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    r.serialNumber = 100234;
    r.outcome = Outcome::Verified;
    r.exitStatus = 0;
    // The fourth decimal shows rounding: 2.4129 must become 2.413, where cutting off would give
    // 2.412.
    r.elapsedSeconds = 2.4129;
    r.bytesSent = 65536;
    return r;
}

TEST(BoardRecordTest, FieldsInTheirOrder)
{
    // Comparing the whole string pins the order of the fields, which a parsed object would not
    // show. An empty reason is still written, as "".
    EXPECT_EQ(RecordJson(verifiedBoard()),
              "{\"log_format\":1,\"time\":\"2026-12-15T10:04:05.123Z\",\"host\":\"line3-pc\","
              "\"station\":\"line3\",\"slot\":\"1-1.4\",\"usb_serial\":\"A1B2C3\",\"device_id\":13,"
              "\"part\":\"PIC32MX795F512L\",\"file\":\"/srv/fw/app-2.4.hex\","
              "\"file_sha256\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\","
              "\"serial_number\":100234,\"outcome\":\"verified\",\"reason\":\"\",\"exit_status\":0,"
              "\"elapsed_s\":2.413,\"bytes_sent\":65536,\"picboot_version\":\"" PICBOOT_FILE_VERSION "\"}");
}

TEST(BoardRecordTest, NoSerialNumberFieldWithoutOneAndNullForAMissingDeviceId)
{
    BoardRecord r = verifiedBoard();
    // The two missing values are treated differently: without a serial number the key itself is
    // left out, while a missing device id keeps its key with null.
    r.serialNumber.reset();
    r.deviceId.reset();
    r.outcome = Outcome::NoAnswer;
    r.reason = "the device did not answer the erase";
    r.exitStatus = 4;
    const std::string line = RecordJson(r);
    EXPECT_EQ(line.find("serial_number"), std::string::npos) << line;
    // The neighbouring key is part of the search, so the null is checked in its place in the
    // order.
    EXPECT_NE(line.find("\"device_id\":null,\"part\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"outcome\":\"no answer\",\"reason\":\"the device did not answer the erase\","
                        "\"exit_status\":4,"),
              std::string::npos)
        << line;
}

TEST(BoardRecordTest, EachOutcomeHasItsName)
{
    const std::vector<std::pair<Outcome, const char *>> names{
        {Outcome::Verified, "verified"},      {Outcome::Mismatch, "mismatch"},
        {Outcome::NoAnswer, "no answer"},     {Outcome::Refused, "refused"},
        {Outcome::DeviceLost, "device lost"}, {Outcome::Cancelled, "cancelled"}};
    for (const auto &[outcome, name] : names)
        EXPECT_EQ(flow::station::OutcomeName(outcome), name);
}

TEST(BoardRecordTest, TextsOfAnyKindStayOneLineOfValidJson)
{
    BoardRecord r = verifiedBoard();
    r.station = "line \"3\" \\ east";
    r.reason = "first\nsecond\r\tthird\x01\x7F";
    // The literal is split because a hex escape takes in all hex digits after it, and A and B
    // would join \xFE. The length 4 covers FF, FE, A and B.
    r.usbSerial = std::string("\xFF\xFE"
                              "AB",
                              4); // not UTF-8: a device's own bytes
    r.file = "C:\\fw\\\xC3\xA9t\xC3\xA9.hex";
    const std::string line = RecordJson(r);
    // Checked on the raw text before parsing, because a reader of the log splits at line ends
    // before it sees any JSON.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << line;
    EXPECT_EQ(o["station"].toString().toStdString(), r.station);
    EXPECT_EQ(o["reason"].toString().toStdString(), r.reason);
    EXPECT_EQ(o["file"].toString().toStdString(), r.file);
    // Bytes that are not UTF-8 cannot come back unchanged, so the comparison is with what Qt
    // decodes from them, replacement characters included.
    EXPECT_EQ(o["usb_serial"].toString(), QString::fromStdString(r.usbSerial));
    EXPECT_EQ(o["serial_number"].toInteger(), 100234);
}

} // namespace

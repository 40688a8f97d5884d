/*
 * Writes small settings files into a scratch directory, has Get_Init read them, and compares the
 * optional values it returns, its list of unknown keys and its errors. A setting without a line
 * stays unset, which the tests show by filling in defaults as a caller would. The second half
 * checks the loader-init sequence: ParseLoaderInit takes a list or plain hexadecimal bytes and
 * returns as many bytes as were given, while StrToArray takes just the list and fills a whole
 * report. Both refuse more than 64 values, but they differ on blanks, on empty text and on numbers
 * without a dollar sign.
 */
#include "loader/Convert.h"
#include "loader/LoaderInit.h"
#include "loader/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The member values stand for what a caller had before reading. Expecting vid0 means that the file
// did not set Vid, and an expected {} means that it set none of the three.
struct Values {
    std::string vid = "vid0";
    std::string pid = "pid0";
    std::string file = "file0";
};

bool operator==(const Values &a, const Values &b)
{
    return a.vid == b.vid && a.pid == b.pid && a.file == b.file;
}

void PrintTo(const Values &v, std::ostream *os)
{
    *os << "{Vid \"" << v.vid << "\", Pid \"" << v.pid << "\", File \"" << v.file << "\"}";
}

// A scratch directory that holds the settings file while the test runs.
class InitFileTest : public ::testing::Test {
protected:
    // Each test gets a directory named after itself, so tests do not see each other's settings
    // file.
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a slash, as in Settings/onlyFile, which would make a
        // nested directory. It becomes Settings-onlyFile.
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::path(::testing::TempDir()) / ("picboot-init-" + name);
        // Clears what an interrupted earlier run may have left, since a stale file would spoil the
        // tests that expect none.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path settingsFile() const { return dir_ / "init.txt"; }
    void write(const std::string &content) const
    {
        // Binary mode keeps the line ends exactly as the test wrote them. The temporary stream is
        // closed at the end of the statement, so the content is on disk before the file is read,
        // and a second call replaces the first content.
        std::ofstream(settingsFile(), std::ios::binary) << content;
    }
    // The values a caller keeps when the file has no line for them.
    Values read() const
    {
        const loader::InitSettings s = loader::Get_Init(dir_);
        const Values kept;
        // value_or replaces a value just when it is unset. An empty value counts as set, so
        // "File=" gives "" and not file0.
        return {s.Vid.value_or(kept.vid), s.Pid.value_or(kept.pid), s.File.value_or(kept.file)};
    }
    fs::path dir() const { return dir_; }

private:
    fs::path dir_;
};

struct InitCase {
    const char *name;
    std::string content;
    Values expected;
};

void PrintTo(const InitCase &row, std::ostream *os)
{
    *os << row.name;
}


// InitFileTest is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second testing::Test base.
class GetInitReads : public InitFileTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(GetInitReads, Settings)
{
    write(GetParam().content);
    EXPECT_EQ(read(), GetParam().expected);
}

// Longer than the 80 characters at which a name such as Vid, Pid or Station is cut.
const std::string x100(100, 'x');

// A line splits at its first equals sign, and the key must match exactly, including case and
// blanks. Values keep their blanks, and the last line for a key wins. LF, CR LF and a lone CR all
// end a line. The byte order mark is skipped at the very start alone; further down it becomes part
// of the key, which then matches nothing. Its literal is written apart from "File" because a
// hexadecimal escape would otherwise take in the F as another digit.
INSTANTIATE_TEST_SUITE_P(
    Files, GetInitReads,
    ::testing::Values(InitCase{"onlyFile", "File=app.hex\n", {"vid0", "pid0", "app.hex"}},
                      InitCase{"allThree", "Vid=04D8\nPid=003C\nFile=fw.hex\n", {"04D8", "003C", "fw.hex"}},
                      InitCase{"firstEqualsSplits", "File=a=b.hex\n", {"vid0", "pid0", "a=b.hex"}},
                      InitCase{"valueCutTo80", "Pid=" + x100 + "\n", {"vid0", std::string(80, 'x'), "file0"}},
                      // Originally cut to 80 (and a line to 255): the cut value named another file.
                      InitCase{"fileValueOf81KeptWhole_mended", "File=" + std::string(81, 'f') + "\n",
                               {"vid0", "pid0", std::string(81, 'f')}},
                      InitCase{"fileLineLongerThan255KeptWhole_mended", "File=/" + std::string(300, 'f') + ".hex\n",
                               {"vid0", "pid0", "/" + std::string(300, 'f') + ".hex"}},
                      InitCase{"fileValueAsLongAsAnyPathKeptWhole_mended",
                               "File=" + std::string(loader::MAX_FILE_SETTING_LENGTH, 'f'),
                               {"vid0", "pid0", std::string(loader::MAX_FILE_SETTING_LENGTH, 'f')}},
                      InitCase{"lineWithoutEquals", "File app.hex\nPid\n", {}},
                      InitCase{"lowerCaseKey", "file=app.hex\n", {}},
                      InitCase{"blankBeforeEquals", "File =app.hex\n", {}},
                      InitCase{"emptyName", "=app.hex\n", {}},
                      InitCase{"lastLineWins", "Pid=1111\nPid=2222\n", {"vid0", "2222", "file0"}},
                      InitCase{"blanksKept", "Vid= 04D8 \n", {" 04D8 ", "pid0", "file0"}},
                      InitCase{"emptyValueSets", "File=\n", {"vid0", "pid0", ""}},
                      InitCase{
                          "windowsLineEnds", "Pid=003C\r\nFile=app.hex\r\n", {"vid0", "003C", "app.hex"}},
                      InitCase{"crLineEnds", "Pid=003C\rFile=app.hex\r", {"vid0", "003C", "app.hex"}},
                      InitCase{"lineLongerThanTheTextLimit",
                               "Vid=" + std::string(300000, 'v') + "\nFile=app.hex\n",
                               {std::string(80, 'v'), "pid0", "app.hex"}},
                      InitCase{"noFinalLineEnd", "File=app.hex", {"vid0", "pid0", "app.hex"}},
                      InitCase{"emptyFile", "", {}},
                      // Originally the mark became part of the first key, and the file was lost.
                      InitCase{"byteOrderMarkSkipped_mended", "\xEF\xBB\xBF" "File=app.hex\r\nPid=003C\r\n",
                               {"vid0", "003C", "app.hex"}},
                      InitCase{"byteOrderMarkOnlyAtTheStart", "Pid=003C\n\xEF\xBB\xBF" "File=app.hex\n",
                               {"vid0", "003C", "file0"}}),
    [](const auto &info) { return std::string(info.param.name); });

// No system takes such a path; cut, it would name another file.
TEST_F(InitFileTest, FileValueLongerThanAnyPathRefusesTheFileAndChangesNothing)
{
    // One character over the limit, in the third line. The two good lines before it are not handed
    // out either, as the exception leaves the caller without a result.
    write("Pid=1234\nFile=app.hex\nFile=" + std::string(loader::MAX_FILE_SETTING_LENGTH + 1, 'f') + "\n");
    try {
        loader::Get_Init(dir());
        ADD_FAILURE() << "taken";
    } catch (const loader::ESettingsError &e) {
        // The message carries the file's path and the line number, counted from 1.
        EXPECT_EQ(std::string(e.what()),
                  settingsFile().string() + " line 3: the File value is longer than 32767 characters");
    }
    // Log has the same limit as File: its value is refused rather than cut.
    write("Log=" + std::string(loader::MAX_FILE_SETTING_LENGTH + 1, 'l'));
    EXPECT_THROW(loader::Get_Init(dir()), loader::ESettingsError);
    // The longest key of a path: a line of its longest value is still read whole.
    write("SerialState=" + std::string(loader::MAX_FILE_SETTING_LENGTH, 's'));
    // A value of exactly the limit passes, so the limit applies to the value alone, without the
    // key and the equals sign.
    EXPECT_EQ(loader::Get_Init(dir()).SerialState, std::string(loader::MAX_FILE_SETTING_LENGTH, 's'));
    write("SerialState=" + std::string(loader::MAX_FILE_SETTING_LENGTH + 1, 's'));
    EXPECT_THROW(loader::Get_Init(dir()), loader::ESettingsError);
}

TEST_F(InitFileTest, MissingFileChangesNothing)
{
    EXPECT_EQ(read(), Values{});
    // An empty Source tells a caller that no settings file was read, which the unset values alone
    // would not show: a file of unknown keys leaves them unset too.
    EXPECT_TRUE(loader::Get_Init(dir()).Source.empty());
}

TEST_F(InitFileTest, ReadsEveryKeyAndNamesTheUnknownOnes)
{
    // Known keys are mixed with near misses: wrong spelling, wrong case, a blank before the equals
    // sign, an empty name and a line with no equals sign. Station comes twice, the first time with
    // blanks and a word in its value.
    write("File=app.hex\nConfig=1\nLoaderInit=A5 11\nLog=/tmp/picboot log.txt\nFiel=x\nfile=y\n"
          "File =z\nFiel=again\nno equals sign\n=empty name\nStation=line 3\nAppPid=0001\nSerialAt=1D005100\n"
          "SerialWidth=6\nSerialFormat=ascii\nSerialStart=1000\nSerialStep=2\nSerialState=/tmp/next serial\n"
          "Station=" + x100 + "\n");
    const loader::InitSettings s = loader::Get_Init(dir());
    EXPECT_EQ(s.Source, settingsFile());
    EXPECT_EQ(s.File, "app.hex");
    EXPECT_EQ(s.Config, "1");
    EXPECT_EQ(s.LoaderInit, "A5 11");
    EXPECT_EQ(s.Log, "/tmp/picboot log.txt");
    // No line sets Vid or Pid here. AppPid is a key of its own and must not be taken for Pid.
    EXPECT_EQ(s.Vid, std::nullopt);
    EXPECT_EQ(s.Pid, std::nullopt);
    EXPECT_EQ(s.Station, std::string(80, 'x')) << "the last line counts, cut as a name";
    EXPECT_EQ(s.AppPid, "0001");
    EXPECT_EQ(s.SerialAt, "1D005100");
    EXPECT_EQ(s.SerialWidth, "6");
    EXPECT_EQ(s.SerialFormat, "ascii");
    EXPECT_EQ(s.SerialStart, "1000");
    EXPECT_EQ(s.SerialStep, "2");
    EXPECT_EQ(s.SerialState, "/tmp/next serial");
    // Unknown keys are kept in the order they first appear, and once each: Fiel has two lines and
    // one entry. The empty name and the line without an equals sign are not listed.
    EXPECT_EQ(s.UnknownKeys, (std::vector<std::string>{"Fiel", "file", "File "}));
}

TEST_F(InitFileTest, UnknownKeysOfABinaryFileAreKeptBounded)
{
    // The number stands before the padding, so the keys still differ after they are cut. Equal
    // keys would be listed once and might never reach the limit.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "key" + std::to_string(i) + std::string(200, 'k') + "=v\n";
    write(text);
    const loader::InitSettings s = loader::Get_Init(dir());
    // Has to hold before front() is called, which is undefined on an empty vector.
    ASSERT_EQ(s.UnknownKeys.size(), loader::MAX_UNKNOWN_KEYS);
    EXPECT_EQ(s.UnknownKeys.front(), ("key0" + std::string(200, 'k')).substr(0, loader::MAX_SETTING_LENGTH));
}

TEST_F(InitFileTest, DirectoryNamedLikeTheFileIsNoFile)
{
    fs::create_directory(settingsFile());
    EXPECT_EQ(read(), Values{});
}

// Opening a pipe would wait for a writer for ever.
TEST_F(InitFileTest, PipeNamedLikeTheFileIsNoFile)
{
    // Without the pipe, the next check would pass just as it does for a missing file, so a failed
    // mkfifo ends the test.
    ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0600), 0);
    EXPECT_EQ(read(), Values{});
}

// --- loader-init sequence ------------------------------------------------------

std::string sixtyFourValues()
{
    // Ends in a comma, which adds no value of its own. A test can therefore append "65" to get one
    // value too many.
    std::string text;
    for (int i = 1; i <= 64; ++i)
        text += std::to_string(i) + ",";
    return text;
}

std::vector<std::uint8_t> oneToSixtyFour()
{
    std::vector<std::uint8_t> bytes;
    for (int i = 1; i <= 64; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

TEST(LoaderInitSetting, DefaultsToTheEightByteSequence)
{
    EXPECT_EQ(loader::DEFAULT_INITLOADER, "$A5,$11,$22,$33,$44,$55,$66,$5A");
    EXPECT_EQ(loader::DefaultLoaderInit(),
              (loader::LoaderInitSequence{0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x5A}));
    // Turning the default bytes back into text must give the default text again, dollar signs and
    // capital digits included.
    EXPECT_EQ(loader::LoaderInitText(loader::DefaultLoaderInit()), loader::DEFAULT_INITLOADER);
}

struct SequenceCase {
    const char *name;
    std::string text;
    loader::LoaderInitSequence bytes;
};

void PrintTo(const SequenceCase &row, std::ostream *os)
{
    *os << row.name;
}

class ParseLoaderInitTakes : public ::testing::TestWithParam<SequenceCase> {};

// The text itself decides the form: with a comma or a dollar sign it is a list, otherwise it is
// hexadecimal bytes.
TEST_P(ParseLoaderInitTakes, EitherForm)
{
    EXPECT_EQ(loader::ParseLoaderInit(GetParam().text), GetParam().bytes);
}

const loader::LoaderInitSequence DefaultBytes{0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x5A};

// In the list " $A5, $11 ,17," blanks around a value are dropped, 17 is decimal and gives 0x11,
// and the last comma adds nothing. Larger values keep their low byte, so $1FF gives FF and 256
// gives 00. Without comma or dollar sign the digits are read in pairs, so "10" is 0x10. Blanks
// between pairs are optional and may be mixed with none.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseLoaderInitTakes,
    ::testing::Values(SequenceCase{"list", "$A5,$11,$22,$33,$44,$55,$66,$5A", DefaultBytes},
                      SequenceCase{"listWithBlanks", " $A5, $11 ,17,", {0xA5, 0x11, 0x11}},
                      SequenceCase{"listKeepsLowBytes", "$1FF,256", {0xFF, 0x00}},
                      SequenceCase{"oneDollarValueIsAList", "$5A", {0x5A}},
                      SequenceCase{"hexBytesWithoutBlanks", "A51122334455665A", DefaultBytes},
                      SequenceCase{"hexBytesMixed", "A5112233445566 5A", DefaultBytes},
                      SequenceCase{"hexBytesSpacedAndLowerCase", "\ta5 11 22 33 44 55 66 5a ", DefaultBytes},
                      SequenceCase{"withoutCommaOrDollarIsHex", "10", {0x10}},
                      SequenceCase{"sixtyFourBytes", std::string(128, 'F'),
                                   loader::LoaderInitSequence(64, 0xFF)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseLoaderInit, RefusesWhatCannotGoOutAsOneReport)
{
    // Values are counted from 1, so the empty one between two commas is value 2. In the
    // hexadecimal form each group between blanks needs an even number of digits: "A5 1 22" fails
    // at "1" and is not regrouped as A5 12 2. The length limit holds for both forms: 130 digits
    // are 65 bytes, and so is a list of 65 values.
    const std::pair<std::string, const char *> cases[] = {
        {"", "the loader-init sequence is empty"},
        {" \t", "the loader-init sequence is empty"},
        {"$A5,,$11",
         "the loader-init sequence's value 2 (\"\") is not a number: decimal, or hexadecimal after \"$\""},
        {"$A5,x1", "the loader-init sequence's value 2 (\"x1\") is not a number: decimal, or hexadecimal after \"$\""},
        {"A5112", "the loader-init sequence's \"A5112\" is not hexadecimal bytes (two digits each; or write a "
                  "list: $A5,$11,...)"},
        {"A5 1 22", "the loader-init sequence's \"1\" is not hexadecimal bytes (two digits each; or write a "
                    "list: $A5,$11,...)"},
        {"A5 G1", "the loader-init sequence's \"G1\" is not hexadecimal bytes (two digits each; or write a "
                  "list: $A5,$11,...)"},
        {"0xA5", "the loader-init sequence's \"0xA5\" is not hexadecimal bytes (two digits each; or write a "
                 "list: $A5,$11,...)"},
        {std::string(130, 'F'), "the loader-init sequence has 65 bytes; one report holds at most 64"},
        {sixtyFourValues() + "65", "the loader-init sequence has 65 bytes; one report holds at most 64"},
    };
    for (const auto &[text, message] : cases) {
        try {
            loader::ParseLoaderInit(text);
            // Reached just when nothing was thrown. Without it, a text that was wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "accepted " << text;
        } catch (const loader::ELoaderInitError &e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

struct ArrayCase {
    const char *name;
    std::string text;
    std::vector<std::uint8_t> leading; // every later byte is 0
};

void PrintTo(const ArrayCase &row, std::ostream *os)
{
    *os << row.name;
}


class StrToArrayGives : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(StrToArrayGives, Bytes)
{
    // Starts as all zeros, so the comparison covers the full report and also proves that nothing
    // but zeros follows the leading bytes.
    loader::TReportData expected{};
    std::copy(GetParam().leading.begin(), GetParam().leading.end(), expected.begin());
    EXPECT_EQ(loader::StrToArray(GetParam().text), expected);
}

// Numbers are decimal unless a dollar sign comes first, so "10" gives 0x0A here, where
// ParseLoaderInit reads 0x10. Negative numbers are taken and keep their low byte, so -1 gives FF.
// Empty text gives a report of zeros instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToArrayGives,
    ::testing::Values(
        ArrayCase{"defaultSequence", "$A5,$11,$22,$33,$44,$55,$66,$5A",
                  {0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x5A}},
        ArrayCase{"decimalList", "1,2,255", {0x01, 0x02, 0xFF}},
        ArrayCase{"lowEightBits", "$1FF", {0xFF}},
        ArrayCase{"decimalWithoutDollar", "10", {0x0A}},
        ArrayCase{"negativeKeepsLowByte", "-1", {0xFF}},
        ArrayCase{"trailingComma", "1,2,", {0x01, 0x02}},
        ArrayCase{"empty", "", {}},
        ArrayCase{"sixtyFourValues", sixtyFourValues(), oneToSixtyFour()},
        // 25 values of ten characters, then "12345" ends at character 255; the cut drops "x".
        ArrayCase{"cutAt255Characters",
                  [] {
                      std::string t;
                      for (int i = 0; i < 25; ++i)
                          t += "$00000001,";
                      return t + "12345x";
                  }(),
                  [] {
                      std::vector<std::uint8_t> b(25, 0x01);
                      // 12345 is 0x3039, so 0x39 is stored. Had the "x" been kept, the last
                      // element would be no number and the whole text would be refused.
                      b.push_back(12345 & 0xFF);
                      return b;
                  }()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StrToArray, RefusesAnElementThatIsNotANumber)
{
    // An empty element is refused at the start and in the middle, though not after a last comma.
    // Blanks are not removed: " $11" is refused here, while ParseLoaderInit accepts it.
    const std::pair<const char *, const char *> cases[] = {
        {"1,,2", "\"\" is an invalid integer"},
        {",1", "\"\" is an invalid integer"},
        {"$A5,x1", "\"x1\" is an invalid integer"},
        {"$A5, $11", "\" $11\" is an invalid integer"},
    };
    for (const auto &[text, message] : cases) {
        try {
            loader::StrToArray(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const loader::EConvertError &e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

TEST(StrToArray, RefusesMoreValuesThanOneReportHolds)
{
    // The text is well below 255 characters, so the extra value is really seen and refused, not
    // lost in the cut.
    EXPECT_THROW(loader::StrToArray(sixtyFourValues() + "65"), loader::ELoaderInitError);
    try {
        loader::StrToArray(sixtyFourValues() + "65,66");
        ADD_FAILURE() << "accepted 66 values";
    } catch (const loader::ELoaderInitError &e) {
        EXPECT_STREQ(e.what(), "The loader init sequence has more than 64 values; one report "
                               "holds at most that many bytes");
    }
}

} // namespace

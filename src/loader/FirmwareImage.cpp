#include "loader/FirmwareImage.h"

#include "loader/Convert.h"
#include "loader/HexRange.h"
#include "loader/HexRecordLine.h"
#include "loader/LineReader.h"
#include "loader/RecordAddresses.h"
#include "loader/platform/PagePrefault.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string_view>
#include <system_error>

namespace loader {
namespace {

constexpr std::size_t MaxLineLength = 255;
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";
// ":00000001FF" and a line end: no record line is shorter.
constexpr std::uintmax_t ShortestRecordLine = 12;
// Beyond this the store grows as it goes instead of being sized up front.
constexpr std::uintmax_t MaxRecordsReserved = 1 << 20;
constexpr std::size_t RecordsPreparedAhead = 4096;

std::string atLine(std::size_t lineNumber, const char *what)
{
    return "Line " + std::to_string(lineNumber) + ": " + what;
}

// Sized once from the file, so a large file does not pay for the store being
// copied and fresh pages being handed out at every growth. Pages of the part
// never filled are never touched.
void reserveFor(std::vector<TDatarecord> &records, const std::string &path)
{
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown)
        records.reserve(
            static_cast<std::size_t>(std::min(size / ShortestRecordLine + 1, MaxRecordsReserved)));
}

// The pages of the next few thousand records in one call; a fault per page
// would cost more than parsing the records.
void prepareAhead(std::vector<TDatarecord> &records)
{
    if (records.size() % RecordsPreparedAhead != 0)
        return;
    const std::size_t count = std::min(RecordsPreparedAhead, records.capacity() - records.size());
    platform::PrepareForWriting(records.data() + records.size(), count * sizeof(TDatarecord));
}

// True for an end-of-file record.
bool readLine(std::string_view line, std::size_t lineNumber, std::vector<TDatarecord> &records)
{
    if (lineNumber == 1 && line.starts_with(Utf8ByteOrderMark))
        line.remove_prefix(Utf8ByteOrderMark.size()); // else an editor's mark hides the first record
    if (!IsRecordLine(line))
        return false;
    prepareAhead(records);
    TDatarecord &record = records.emplace_back();
    ReadRecordLine(line, record);
    return record.Data[3] == END_OF_FILE;
}

// A read error names the line that was being read and the system's reason.
[[noreturn]] void readError(std::size_t lineNumber, int error)
{
    throw std::ios_base::failure(atLine(lineNumber, "the file cannot be read"),
                                 std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

// Every ":" line of the file, in order; other lines are skipped. Every refusal
// names the line. A file that ends without an end-of-file record was cut short
// at a line end (an interrupted copy or download) and is refused as a whole.
void readRecords(std::istream &file, std::vector<TDatarecord> &records, const LineHook &eachLine)
{
    LineReader lines(file, MaxLineLength);
    std::string_view line;
    std::size_t lineNumber = 1;
    bool endOfFileSeen = false;
    for (;; ++lineNumber) {
        try {
            errno = 0;
            if (!lines.next(line))
                break;
            if (lines.cut())
                throw EHexError("longer than " + std::to_string(MaxLineLength) + " characters");
            endOfFileSeen = readLine(line, lineNumber, records) || endOfFileSeen;
        } catch (const std::ios_base::failure &) {
            readError(lineNumber, errno);
        } catch (const EConvertError &e) {
            throw EConvertError(atLine(lineNumber, e.what()));
        } catch (const EHexError &e) {
            throw EHexError(atLine(lineNumber, e.what()));
        }
        if (eachLine)
            eachLine();
    }
    if (!endOfFileSeen)
        throw EHexError("no end-of-file record: the file may be incomplete");
}

// Bytes in memory read as a stream, without a copy.
class BytesBuffer : public std::streambuf {
public:
    explicit BytesBuffer(std::string_view bytes)
    {
        char *begin = const_cast<char *>(bytes.data()); // only ever read
        setg(begin, begin, begin + bytes.size());
    }
};

} // namespace

void FirmwareImage::SetRecords(SharedRecords records)
{
    Records = records ? std::move(records) : std::make_shared<const HexRecords>();
}

bool Load_Program(const std::string &FileName, SharedRecords &Records, const LineHook &eachLine)
{
    // The name as given, however long: a name cut short would read another file.
    const std::string &path = FileName;
    // A folder, a device or a pipe opens on POSIX, but has no end to read to (or
    // may never deliver one): taken as a file that cannot be opened.
    std::error_code notStatable;
    if (!std::filesystem::is_regular_file(path, notStatable))
        return false;
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    file.exceptions(std::ios::badbit);

    // Read aside and installed only when the whole file was read, so a failed
    // load never leaves a mix of old and new records behind.
    auto loaded = std::make_shared<HexRecords>();
    reserveFor(loaded->HEX_DATA, path);
    readRecords(file, loaded->HEX_DATA, eachLine);
    Records = std::move(loaded);
    return true;
}

void Load_ProgramBytes(std::string_view bytes, SharedRecords &Records)
{
    BytesBuffer buffer(bytes);
    std::istream stream(&buffer);
    stream.exceptions(std::ios::badbit);
    auto loaded = std::make_shared<HexRecords>();
    readRecords(stream, loaded->HEX_DATA, {});
    Records = std::move(loaded);
}

void WriteBuf(std::uint8_t *Buf, std::int32_t Base, std::int32_t Len, std::int32_t Val)
{
    auto value = static_cast<std::uint32_t>(Val);
    for (std::int32_t i = 0; i < Len; ++i) {
        Buf[Base + i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint32_t ReadBuf(const std::uint8_t *Buf, std::int32_t Base, std::int32_t Len)
{
    std::uint32_t value = Buf[Base];
    for (std::int32_t i = 1; i < Len && i < 4; ++i)
        value += static_cast<std::uint32_t>(Buf[Base + i]) << (8 * i);
    return value;
}

} // namespace loader

/*
 * Turns one of the image's flat memory arrays into hexadecimal text and puts it in the memo.
 * ShowDump picks the array and its start from the combo box, Fill cuts it into lines of 16 bytes,
 * and the helpers format offsets and bytes.
 */
#include "app/DumpView.h"

#include "loader/FirmwareImage.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include <algorithm>

namespace app {
namespace {

constexpr std::int64_t BytesPerLine = 16;
constexpr char16_t HexDigits[] = u"0123456789ABCDEF";

void appendOffset(QString &line, std::uint32_t offset)
{
    char16_t reversed[8];
    int count = 0;
    // Digits come out lowest first and are appended in reverse. At least four are made, so 0
    // prints 0000; eight slots hold the largest 32-bit offset.
    do {
        reversed[count++] = HexDigits[offset & 0xF];
        offset >>= 4;
    } while (offset != 0 || count < 4);
    while (count > 0)
        line.append(QChar(reversed[--count]));
}

void appendByte(QString &line, std::uint8_t byte)
{
    line.append(QChar(HexDigits[byte >> 4]));
    line.append(QChar(HexDigits[byte & 0xF]));
}

// bytes must not be empty, since front() is read; Fill makes a line only while n < size.
QString dumpLine(std::uint32_t offset, std::span<const std::uint8_t> bytes)
{
    QString line;
    line.reserve(9 + 3 * static_cast<qsizetype>(bytes.size()));
    appendOffset(line, offset);
    line.append(u' ');
    appendByte(line, bytes.front());
    for (std::uint8_t byte : bytes.subspan(1)) {
        line.append(u' ');
        appendByte(line, byte);
    }
    return line;
}

} // namespace

QStringList Fill(std::span<const std::uint8_t> Data, std::int32_t Start)
{
    const auto size = static_cast<std::int64_t>(Data.size());
    const std::int64_t first = std::max<std::int64_t>(Start, 0);
    QStringList lines;
    // Rounds up for a short last line: 40 bytes from 0 give (40 + 15) / 16 = 3 lines.
    if (first < size)
        lines.reserve(static_cast<qsizetype>((size - first + BytesPerLine - 1) / BytesPerLine));
    for (std::int64_t n = first; n < size; n += BytesPerLine) {
        const auto count = static_cast<std::size_t>(std::min(BytesPerLine, size - n));
        lines.append(
            dumpLine(static_cast<std::uint32_t>(n), Data.subspan(static_cast<std::size_t>(n), count)));
    }
    return lines;
}

void ShowDump(const loader::FirmwareImage &image, QComboBox &ComboBox1, QPlainTextEdit &Memo1)
{
    ComboBox1.setVisible(true);
    // Left at -1, the index would reach the default case and the memo would keep its old text.
    if (ComboBox1.currentIndex() < 0)
        ComboBox1.setCurrentIndex(0);
    QStringList dump;
    switch (ComboBox1.currentIndex()) {
    case 0:
        dump = Fill(image.PROGRAM_DATA, ProgramDumpStart);
        break;
    case 1:
        dump = Fill(image.EPROM_DATA, 0);
        break;
    case 2:
        dump = Fill(image.CONTROL_DATA, 0);
        break;
    default:
        return;
    }
    // One replacement of the whole text: a line-by-line fill of 21,000 lines would lay out each.
    Memo1.setPlainText(dump.join(u'\n'));
}

} // namespace app

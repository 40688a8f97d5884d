#pragma once
#include <QStringList>

#include <cstdint>
#include <span>

class QComboBox;
class QPlainTextEdit;

namespace loader {
struct FirmwareImage;
}

namespace app {

// Program memory below this offset holds the bootloader and is never shown.
constexpr std::int32_t ProgramDumpStart = 0x1100;

// A hexadecimal dump from Start, one line per 16 bytes: the offset ("%.4X"), a
// blank, the bytes ("%.2X") separated by blanks. The last line holds only the
// bytes left in Data; a Start below 0 reads as 0.
QStringList Fill(std::span<const std::uint8_t> Data, std::int32_t Start);

// Shows the flat image of Image chosen in ComboBox1 ("Program", "EEPROM",
// "Config"; Program when nothing is chosen) as the whole content of Memo1.
void ShowDump(const loader::FirmwareImage &Image, QComboBox &ComboBox1, QPlainTextEdit &Memo1);

} // namespace app

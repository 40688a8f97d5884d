#pragma once
// One line of an Intel HEX file.
#include "loader/FirmwareImage.h"

#include <string_view>

namespace loader {

// The line holds a record: its first character after any blanks (spaces, tabs) is ":".
bool IsRecordLine(std::string_view line);

// Stores the record of a record line into `record` (all zero before). Blanks may
// stand before its ":" and after its checksum. Raises EConvertError for a field
// that is not hexadecimal or that the line cuts off, and EHexError for a record
// that cannot be taken as it stands: more than 60 data bytes, an extended
// address record without exactly two data bytes, a wrong checksum, anything but
// blanks after the checksum. The messages do not name the line; the caller knows it.
void ReadRecordLine(std::string_view line, TDatarecord &record);

} // namespace loader

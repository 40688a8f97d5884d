#pragma once
namespace hid {
class THidDevice;
}

namespace loader {

// Sends the loader-init sequence (Settings().INITLOADER) as one report with id 0.
// The send result is not looked at: a failed write is reported by the device.
// Raises what StrToArray raises, before anything is sent.
void Send_Loader_Init(hid::THidDevice &HidDev);

} // namespace loader

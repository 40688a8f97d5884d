#include "hid/UsbError.h"

#include "hid/THidDevice.h"

#include <cstdio>
#include <utility>

namespace hid {

void USB_Error(THidDevice &Device, const std::string &Msg)
{
    // Copied first: the disconnect handler may replace it or end the device.
    const UsbErrorPresenter show = Device.ErrorPresenter;
    Device.Disconnect();
    if (show)
        show(USB_ERROR_TITLE, Msg);
    else
        std::fprintf(stderr, "%s: %s\n", USB_ERROR_TITLE, Msg.c_str());
}

} // namespace hid

#include "hid/UsbError.h"

#include "hid/THidDevice.h"

#include <cstdio>
#include <utility>

namespace hid {
namespace {

UsbErrorPresenter &presenter()
{
    static UsbErrorPresenter installed;
    return installed;
}

UsbErrorPresenter &threadPresenter()
{
    thread_local UsbErrorPresenter installed;
    return installed;
}

} // namespace

void setThreadUsbErrorPresenter(UsbErrorPresenter chosen)
{
    threadPresenter() = std::move(chosen);
}

void setUsbErrorPresenter(UsbErrorPresenter chosen)
{
    presenter() = std::move(chosen);
}

void USB_Error(THidDevice &Device, const std::string &Msg)
{
    Device.Disconnect();
    const UsbErrorPresenter show = threadPresenter() ? threadPresenter() : presenter();
    if (show)
        show(USB_ERROR_TITLE, Msg);
    else
        std::fprintf(stderr, "%s: %s\n", USB_ERROR_TITLE, Msg.c_str());
}

} // namespace hid

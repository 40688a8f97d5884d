#include "loader/LoaderInit.h"

#include "hid/THidDevice.h"
#include "loader/Settings.h"

namespace loader {

void Send_Loader_Init(hid::THidDevice &HidDev)
{
    const TReportData report = StrToArray(Settings().INITLOADER);
    HidDev.SendData(0, report);
}

} // namespace loader

#pragma once
// hid.dll's declarations. mingw-w64's headers leave out the C linkage that
// the Windows SDK's give them; a second extern "C" around the SDK's is harmless.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

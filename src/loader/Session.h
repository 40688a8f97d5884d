#pragma once
// The loader side of one bootloader connection: what its engine sends and
// receives, what the device's replies left behind, and the loaded file as that
// device's flash window sees it. Two connections are two sessions.
#include "loader/FirmwareImage.h"
#include "loader/FrameCodec.h"
#include "loader/ProtocolState.h"

namespace loader {

struct Session {
    FrameBuffers Frames;
    ProtocolState Protocol;
    FirmwareImage Image;

    // A new engine starts from here: no frame half received or waiting, no reply
    // of the previous device, no window. The file and the flat images stay.
    void StartOver()
    {
        Frames.reset();
        Protocol.reset();
        Image.FLASHSTART = 0;
        Image.FLASHSIZE = 0;
    }
};

} // namespace loader

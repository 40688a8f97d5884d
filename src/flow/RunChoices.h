#pragma once
// What the user chose for a run: the window's controls, the command line's
// options, an unattended station's settings. Never stored.
#include "loader/FileRegions.h"

namespace flow {

struct RunChoices {
    bool eraseFirst = true;  // framed: "erase befor prog"; an 8-bit device is always erased
    bool verifyAfter = true; // a program run goes on to its verification
    loader::RegionChoices regions;
    loader::RegionWording wording; // how the front end names those choices
};

} // namespace flow

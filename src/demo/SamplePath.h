#pragma once
#include "demo/SampleFirmware.h"

#include <QString>

namespace demo {

// The sample's path: beside an installed program (bin/../share/picboot/samples),
// else in the build tree; empty when neither holds it.
QString samplePath(DemoDevice device);

} // namespace demo

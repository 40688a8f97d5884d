#pragma once
#include "flow/ExitStatus.h"

namespace cli {

using ExitStatus = flow::ExitStatus;

} // namespace cli

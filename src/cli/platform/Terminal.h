#pragma once
// Whether a person watches the diagnostics: a progress bar for a terminal,
// plain lines for a file, a pipe or a log collector.

namespace cli::platform {

bool StderrIsTerminal();

} // namespace cli::platform

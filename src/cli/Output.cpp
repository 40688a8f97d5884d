/*
 * Writes log lines, progress, results, errors and JSON to two streams, flushing after each write.
 * A bar leaves the cursor in the middle of its line, so the methods that may follow one close it
 * first through EndProgress, which does nothing when no bar is open.
 */
#include "cli/Output.h"

namespace cli {
namespace {

constexpr int BAR_WIDTH = 40;
constexpr int PLAIN_STEP = 10; // percent between plain progress lines

} // namespace

Output::Output(std::ostream &out, std::ostream &err, OutputMode mode) : out_(out), err_(err), mode_(mode) {}

void Output::Log(const QString &line)
{
    if (mode_.quiet)
        return;
    EndProgress();
    (mode_.json ? err_ : out_) << line.toStdString() << '\n' << std::flush;
}

void Output::SetProgress(int position)
{
    if (mode_.quiet || position < 0 || position > 100 || position == shown_)
        return;
    // On a terminal each new position redraws the bar. Otherwise a line appears only when the tens
    // digit changes or at 100: after 9, a 12 prints "progress 12%" and a 15 prints nothing.
    if (mode_.terminal) {
        drawBar(position);
    } else if (position > 0 && (position == 100 || position / PLAIN_STEP != shown_ / PLAIN_STEP)) {
        err_ << "progress " << position << "%\n" << std::flush;
    }
    // Kept even when nothing was printed, since the next step is judged against it.
    shown_ = position;
}

void Output::drawBar(int position)
{
    // Integer division rounds down: 50 fills 20 of the 40 cells, 99 fills 39, so only 100 shows a
    // full bar.
    const int filled = position * BAR_WIDTH / 100;
    err_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(BAR_WIDTH - filled), ' ') << "] " << position << "%"
         << std::flush;
    barOpen_ = true;
}

void Output::EndProgress()
{
    if (barOpen_)
        err_ << '\n' << std::flush;
    barOpen_ = false;
}

void Output::Result(const std::string &line)
{
    if (mode_.json)
        return;
    EndProgress();
    out_ << line << '\n' << std::flush;
}

void Output::Error(const std::string &line)
{
    noteError(line);
    EndProgress();
    err_ << "picboot-cli: " << line << '\n' << std::flush;
}

void Output::ErrorDetail(const std::string &line)
{
    err_ << "  " << line << '\n' << std::flush;
}

void Output::Json(const std::string &document)
{
    ++jsonWritten_;
    EndProgress();
    out_ << document << '\n' << std::flush;
}

} // namespace cli

/*
 * Collects the steps, progress and errors of several boards in one row each and writes them out
 * under a single mutex. On a terminal, a change to a row repaints the whole block on err_;
 * otherwise, and after Finish, it becomes a labelled line of its own. Each BoardOutput forwards
 * one board's output to the shared console under that board's index.
 */
#include "cli/BoardConsole.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

constexpr int BAR_WIDTH = 20;
constexpr std::size_t LINE_WIDTH = 79; // a wrapped line would throw the redraw off by one
constexpr int PLAIN_STEP = 10;         // percent between plain progress lines
constexpr const char *CURSOR_UP = "\x1b[%zuA";
constexpr const char *CLEAR_LINE = "\r\x1b[K";

} // namespace

BoardConsole::BoardConsole(std::ostream &out, std::ostream &err, OutputMode mode,
                           std::vector<std::string> labels)
    : out_(out), err_(err), mode_(mode)
{
    for (std::string &label : labels)
        rows_.push_back(Row{std::move(label), {}, {}, 0, -1});
}

void BoardConsole::Step(std::size_t board, const std::string &line)
{
    std::lock_guard lock(mutex_);
    Row &row = rows_.at(board);
    row.step = line;
    // After Finish a terminal gets plain lines too, because a redraw would climb over whatever was
    // printed below the block.
    if (mode_.terminal && !finished_)
        redraw();
    else
        (mode_.json ? err_ : out_) << row.label << (line.empty() ? ":" : ": ") << line << '\n' << std::flush;
}

void BoardConsole::Progress(std::size_t board, int position)
{
    std::lock_guard lock(mutex_);
    Row &row = rows_.at(board);
    // Keeping the position within 0 to 100 is what lets rowText compute both parts of the bar
    // without a negative length.
    if (position < 0 || position > 100 || position == row.position)
        return;
    row.position = position;
    // Without a redraw, a line appears only when the tens digit changes or at 100. From the
    // initial shown of -1, which divides to 0, position 7 prints nothing, 12 prints, 19 is silent
    // and 20 prints.
    if (mode_.terminal && !finished_) {
        redraw();
    } else if (position > 0 && (position == 100 || position / PLAIN_STEP != row.shown / PLAIN_STEP)) {
        err_ << row.label << ": progress " << position << "%\n" << std::flush;
        row.shown = position;
    }
}

void BoardConsole::Error(std::size_t board, const std::string &line)
{
    std::lock_guard lock(mutex_);
    Row &row = rows_.at(board);
    row.error = line;
    if (mode_.terminal && !finished_)
        redraw();
    else
        err_ << "picboot-cli: " << row.label << ": " << line << '\n' << std::flush;
}

void BoardConsole::Json(const std::string &document)
{
    std::lock_guard lock(mutex_);
    out_ << document << '\n' << std::flush;
}

void BoardConsole::Finish()
{
    std::lock_guard lock(mutex_);
    // The rows still take updates after this; only the redrawing stops.
    finished_ = true;
}

std::string BoardConsole::LastError(std::size_t board) const
{
    std::lock_guard lock(mutex_);
    return rows_.at(board).error;
}

// Every board line again, from the first one down.
void BoardConsole::redraw()
{
    // Runs with mutex_ already held by the caller, and must not lock it again. The first drawing
    // has nothing to climb over; after it the cursor rests just below the last row, so going up by
    // the number of rows reaches the first.
    if (drawn_) {
        char up[16];
        std::snprintf(up, sizeof up, CURSOR_UP, rows_.size());
        err_ << up;
    }
    for (const Row &row : rows_)
        err_ << CLEAR_LINE << rowText(row) << '\n';
    err_ << std::flush;
    drawn_ = true;
}

std::string BoardConsole::rowText(const Row &row) const
{
    // Integer division rounds down: position 57 gives 11 marks and 9 spaces, and the bar is full
    // only at 100.
    const int filled = row.position * BAR_WIDTH / 100;
    std::string text = row.label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(BAR_WIDTH - filled), ' ') + "] " +
                       std::to_string(row.position) + "% " +
                       (row.error.empty() ? row.step : "failed: " + row.error);
    if (text.size() > LINE_WIDTH)
        text.resize(LINE_WIDTH);
    return text;
}

BoardOutput::BoardOutput(BoardConsole &console, std::size_t board, std::ostream &out, std::ostream &err,
                         OutputMode mode)
    : Output(out, err, mode), console_(console), board_(board), quiet_(mode.quiet)
{
}

void BoardOutput::Log(const QString &line)
{
    if (!quiet_)
        console_.Step(board_, line.toStdString());
}

void BoardOutput::SetProgress(int position)
{
    if (!quiet_)
        console_.Progress(board_, position);
}

void BoardOutput::Result(const std::string &line)
{
    // Results are shown even when quiet; with JSON output they are dropped here.
    if (!json())
        console_.Step(board_, line);
}

void BoardOutput::Error(const std::string &line)
{
    // Only this path notes the error in the base class; ErrorDetail merely replaces the text in
    // the row, which LastError then returns.
    noteError(line);
    console_.Error(board_, line);
}

void BoardOutput::ErrorDetail(const std::string &line)
{
    console_.Error(board_, line);
}

void BoardOutput::Json(const std::string &document)
{
    console_.Json(document);
}

} // namespace cli

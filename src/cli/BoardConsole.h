#pragma once
// What several boards flashed at once show, written from their threads: on a
// terminal one line per board, redrawn in place; otherwise lines that start with
// the board's serial number. One lock keeps lines whole.
#include "cli/Output.h"

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

class BoardConsole {
public:
    // labels: one per board, its serial number (its slot or path when it has none or shares it).
    BoardConsole(std::ostream &out, std::ostream &err, OutputMode mode, std::vector<std::string> labels);

    void Step(std::size_t board, const std::string &line);
    void Progress(std::size_t board, int position);
    void Error(std::size_t board, const std::string &line);
    void Json(const std::string &document);
    // Leaves the board lines as they stand; what follows starts below them.
    void Finish();

    const std::string &Label(std::size_t board) const { return rows_.at(board).label; }
    // The last error a board reported, the one its exit status follows; empty when none.
    std::string LastError(std::size_t board) const;

private:
    struct Row {
        std::string label;
        std::string step;
        std::string error;
        int position = 0;
        int shown = -1; // last plain progress line
    };
    void redraw();
    std::string rowText(const Row &row) const;

    std::ostream &out_;
    std::ostream &err_;
    OutputMode mode_;
    std::vector<Row> rows_;
    mutable std::mutex mutex_;
    bool drawn_ = false;
    bool finished_ = false;
};

// One board's Output: everything it shows goes through the console.
class BoardOutput : public Output {
public:
    BoardOutput(BoardConsole &console, std::size_t board, std::ostream &out, std::ostream &err,
                OutputMode mode);

    void Log(const QString &line) override;
    void SetProgress(int position) override;
    void Result(const std::string &line) override;
    void Error(const std::string &line) override;
    void ErrorDetail(const std::string &line) override;
    void Json(const std::string &document) override;

private:
    BoardConsole &console_;
    std::size_t board_;
    bool quiet_;
};

} // namespace cli

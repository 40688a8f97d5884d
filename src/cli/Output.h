#pragma once
// What the command line shows: the workflow's log lines (stdout, or stderr when
// stdout is kept for JSON), progress on stderr (a bar on a terminal, plain lines
// otherwise), results and errors.
#include <QString>

#include <ostream>
#include <string>

namespace cli {

struct OutputMode {
    bool quiet = false;
    bool json = false;
    bool terminal = false; // stderr is a terminal
};

class Output {
public:
    Output(std::ostream &out, std::ostream &err, OutputMode mode);
    virtual ~Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // One log line of the workflow: stdout, or stderr when stdout is kept for JSON.
    virtual void Log(const QString &line);
    // 0..100: a bar on a terminal, plain lines otherwise.
    virtual void SetProgress(int position);

    // A line of the command's own result (list, info); kept off stdout with --json.
    virtual void Result(const std::string &line);
    // One line on stderr, even when quiet: "picboot-cli: " and what went wrong.
    virtual void Error(const std::string &line);
    // A further line of an error, indented, on stderr.
    virtual void ErrorDetail(const std::string &line);
    // The JSON summary, the only thing on stdout with --json.
    virtual void Json(const std::string &document);
    // Ends a progress bar so that the next line starts clean.
    void EndProgress();
    bool json() const { return mode_.json; }
    // The summaries written through this output, and the last error line shown.
    int JsonWritten() const { return jsonWritten_; }
    const std::string &LastError() const { return lastError_; }

protected:
    void noteError(const std::string &line) { lastError_ = line; }

private:
    void drawBar(int position);

    std::ostream &out_;
    std::ostream &err_;
    OutputMode mode_;
    int shown_ = -1; // last position shown
    bool barOpen_ = false;
    int jsonWritten_ = 0;
    std::string lastError_;
};

} // namespace cli

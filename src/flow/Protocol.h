#pragma once
// The protocol a described device speaks, one per connection: framed (16 or 32
// bits) or 8-bit. Every operation is a run of that protocol; what the protocol
// cannot do is a run that ends refused, with the reason. No request of one
// protocol ever goes to a device described in the other.
#include "flow/Run.h"
#include "flow/RunChoices.h"
#include "loader/FileRegions.h"
#include "loader/FirmwareImage.h"

#include <memory>
#include <optional>
#include <string>

namespace flow {

// The file and the choices a program run or verification starts from. The
// records are the run's: a file loaded meanwhile changes nothing in it.
struct RunInput {
    loader::SharedRecords records;
    RunChoices choices;
};

class Protocol {
public:
    virtual ~Protocol() = default;

    virtual bool framed() const = 0;
    virtual int bits() const = 0;
    // A width the user asks for: nothing when it is taken, else why not.
    virtual std::optional<std::string> forceBits(int bits) = 0;
    // The device's memory, as the runs sort a file against it.
    virtual loader::DeviceLayout layout() const = 0;

    virtual std::unique_ptr<Run> erase(const RunContext &context) const = 0;
    virtual std::unique_ptr<Run> program(const RunContext &context, RunInput input) const = 0;
    virtual std::unique_ptr<Run> verify(const RunContext &context, RunInput input) const = 0;
    virtual std::unique_ptr<Run> reset(const RunContext &context) const = 0;
    // The window's read-back into the images of its dump view.
    virtual std::unique_ptr<Run> readBack(const RunContext &context, loader::FirmwareImage &images) const = 0;
    // Every region the device described, into the result's memory.
    virtual std::unique_ptr<Run> readRegions(const RunContext &context) const = 0;
};

// A run that sends nothing: it logs why and ends refused.
class RefusedRun : public Run {
public:
    RefusedRun(RunKind kind, const RunContext &context, std::string why)
        : Run(kind, context), why_(std::move(why))
    {
    }
    TRequest request() const override { return TRequest::NONE; }

private:
    void start() override
    {
        log(QString::fromStdString(why_));
        end(Outcome::Refused, why_);
    }
    void onReply(const loader::Reply &) override {}
    void onTimeout() override {}

    std::string why_;
};

} // namespace flow

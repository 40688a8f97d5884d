#pragma once
// The runs of the framed protocol. Each request goes out as one frame and is
// answered by one frame with the same command byte; nothing else is asked.
#include "flow/FramedProtocol.h"
#include "loader/BTLoader.h"

#include <vector>

namespace flow {

class FramedRun : public Run {
public:
    FramedRun(RunKind kind, const RunContext &context, FramedDescription description)
        : Run(kind, context), description_(std::move(description))
    {
    }

protected:
    void onReply(const loader::Reply &reply) final;
    virtual void onFrame(const std::vector<std::uint8_t> &frame) = 0;

    // Asks for the device's checksum of the file's range, taken now.
    bool askChecksum(const std::vector<loader::TDatarecord> &records);
    void checksumReply(const std::vector<std::uint8_t> &frame);
    std::int64_t logUnverified(const std::vector<loader::TDatarecord> &records, const Window &window);

    FramedDescription description_;

private:
    std::uint16_t askedCrc_ = 0;
};

class FramedErase : public FramedRun {
public:
    using FramedRun::FramedRun;
    TRequest request() const override { return TRequest::ERASE; }

private:
    void start() override;
    void onFrame(const std::vector<std::uint8_t> &frame) override;
    void onTimeout() override;
};

// Erase (when chosen), the file's records ten to a frame, then the checksum.
class FramedProgram : public FramedRun {
public:
    FramedProgram(const RunContext &context, FramedDescription description, RunInput input);
    TRequest request() const override { return TRequest::PROG; }

private:
    enum class Phase { Erasing, Programming, Checksum };

    void start() override;
    void onFrame(const std::vector<std::uint8_t> &frame) override;
    void onTimeout() override;
    bool hasDataToSend();
    void planFrames();
    void sendNextFrame();
    void programmed();

    RunInput input_;
    Phase phase_ = Phase::Erasing;
    // The records that go out, in file order, and per record its data bytes
    // inside and outside the window.
    std::vector<loader::TDatarecord> plan_;
    std::vector<std::int64_t> inside_, outside_;
    std::size_t next_ = 0;
};

class FramedVerify : public FramedRun {
public:
    FramedVerify(const RunContext &context, FramedDescription description, RunInput input)
        : FramedRun(RunKind::Verify, context, std::move(description)), input_(std::move(input))
    {
    }
    TRequest request() const override { return TRequest::VERIFY; }

private:
    void start() override;
    void onFrame(const std::vector<std::uint8_t> &frame) override;
    void onTimeout() override;

    RunInput input_;
};

// The start-application request: the device leaves the bootloader and the bus.
class FramedReset : public FramedRun {
public:
    using FramedRun::FramedRun;
    TRequest request() const override { return TRequest::NONE; }

private:
    void start() override;
    void onFrame(const std::vector<std::uint8_t> &) override {}
    void onTimeout() override {}
};

// Data bytes of the file outside [low, high), and the addresses they span.
struct OutsideBytes {
    std::int64_t bytes = 0;
    std::int64_t lowest = 0, highest = 0;
};
OutsideBytes BytesOutside(const std::vector<loader::TDatarecord> &records, std::int64_t low, std::int64_t high);

} // namespace flow

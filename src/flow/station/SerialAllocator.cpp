/*
 * Moves serial numbers between three places under one mutex. Take draws from free_ or, when that
 * is empty, from cursor_, and puts the number in out_; Verified or Failed takes it out again.
 * cursor_ runs ahead in memory only, while the state file follows the verified numbers.
 */
#include "flow/station/SerialAllocator.h"

#include <algorithm>
#include <limits>

namespace flow::station {

OrError<std::unique_ptr<SerialAllocator>> SerialAllocator::Open(const SerialPlan &plan)
{
    const std::optional<SerialFormat> format = SerialFormatNamed(plan.format);
    // A plan without an address and with all other options at their defaults has no error, so
    // value_or supplies the text for that case.
    if (const auto error = SerialPlanError(plan); error || !format || !plan.at)
        return error.value_or("--serial-at: no serial number planned");
    auto state = SerialStateFile::Open(plan.stateFile, static_cast<std::uint64_t>(plan.start));
    if (auto *error = std::get_if<std::string>(&state))
        return std::move(*error);
    return std::make_unique<SerialAllocator>(std::move(std::get<SerialStateFile>(state)),
                                             static_cast<std::uint64_t>(plan.step), plan.width, *format);
}

SerialAllocator::SerialAllocator(SerialStateFile state, std::uint64_t step, int width, SerialFormat format)
    : state_(std::move(state)), step_(step), width_(width), format_(format), cursor_(state_.Next()),
      required_(state_.Next())
{
}

OrError<std::uint64_t> SerialAllocator::Take()
{
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
        const std::uint64_t n = *free_.begin();
        free_.erase(free_.begin());
        out_.insert(n);
        return n;
    }
    const std::uint64_t n = cursor_;
    // Encoded only to see whether n fits the width. On an error cursor_ stays put, so later calls
    // fail too until Failed gives a number back.
    const auto encoded = Encode(n, width_, format_);
    if (const auto *error = std::get_if<std::string>(&encoded))
        return *error;
    // The state file must be able to hold the number after n.
    if (n > std::numeric_limits<std::uint64_t>::max() - step_)
        return "serial number " + std::to_string(n) + " is the last one that can be counted";
    cursor_ = n + step_;
    out_.insert(n);
    return n;
}

std::optional<std::string> SerialAllocator::Verified(std::uint64_t n)
{
    std::lock_guard lock(mutex_);
    if (out_.erase(n) == 0)
        return "serial number " + std::to_string(n) + " was not taken for a board";
    // Boards finish in any order: with step 1, 7 verified first stores 8, and 5 verified later
    // leaves it at 8 without a write. The sum cannot overflow, as Take refused such an n.
    // required_ keeps its value when Store fails, so the next Verified tries again.
    required_ = std::max(required_, n + step_);
    if (required_ <= state_.Next())
        return std::nullopt;
    return state_.Store(required_);
}

void SerialAllocator::Failed(std::uint64_t n)
{
    std::lock_guard lock(mutex_);
    // A number that is not out is ignored, so one already verified can never reach free_.
    if (out_.erase(n) != 0)
        free_.insert(n);
}

std::uint64_t SerialAllocator::StoredNext() const
{
    std::lock_guard lock(mutex_);
    return state_.Next();
}

} // namespace flow::station

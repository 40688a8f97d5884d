#pragma once
// Hands out the serial numbers of one station to its boards, which run on
// threads of their own.
//
// A board counts as verified once Verified(n) has returned: by then the state
// file's next number lies past n, on the disk. So whenever and however the
// station ends (SIGKILL and power loss included), no number that a verified
// board holds is given again, by this station or by the next one on the same
// file. A number whose board failed goes back to this station's free list; one
// that a killed station had taken for a board that never verified may be
// given again after the restart (or skipped, when a higher one verified).
// The loop calls Verified before it writes the board's record or shows a pass.
#include "flow/station/OrError.h"
#include "flow/station/SerialPlan.h"
#include "flow/station/SerialStateFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace flow::station {

class SerialAllocator {
public:
    // Checks the plan as SerialPlanError does, then opens and locks its state file.
    static OrError<std::unique_ptr<SerialAllocator>> Open(const SerialPlan &plan);

    SerialAllocator(SerialStateFile state, std::uint64_t step, int width, SerialFormat format);

    // A number for a board about to be flashed: the lowest given back by Failed,
    // else the next never given. An error once the numbers no longer fit the width.
    OrError<std::uint64_t> Take();

    // n's board verified: the state file's next becomes at least n + step and
    // is on the disk before this returns. An error when the file could not be
    // written; the loop must then stop taking numbers, since a restart would
    // not know of n (a later Verified that works records n too).
    std::optional<std::string> Verified(std::uint64_t n);

    // n's board did not verify: n may go to a later board of this station.
    void Failed(std::uint64_t n);

    // What the state file holds now.
    std::uint64_t StoredNext() const;

private:
    mutable std::mutex mutex_;
    SerialStateFile state_;
    std::uint64_t step_;
    int width_;
    SerialFormat format_;
    std::uint64_t cursor_;         // the next never given
    std::uint64_t required_;       // what the file must hold: past every verified number
    std::set<std::uint64_t> free_; // given back by Failed
    std::set<std::uint64_t> out_;  // taken, neither verified nor failed yet
};

} // namespace flow::station

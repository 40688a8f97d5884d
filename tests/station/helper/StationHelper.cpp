// A station's files used by a process of their own, for what only several
// processes, or a process killed at any moment, can show.
//
//   station-helper append LOG WRITER COUNT REASON_BYTES
//       appends COUNT board records to LOG (station WRITER, slots 0 to COUNT-1)
//   station-helper allocate STATE VERIFIED THREADS
//       boards on THREADS threads take serial numbers from STATE without end;
//       every fifth board of a thread fails, the others verify and are then appended to VERIFIED;
//       stdout gets "N verified" at each 25th verification
#include "flow/station/BoardRecord.h"
#include "flow/station/RecordLog.h"
#include "flow/station/SerialAllocator.h"
#include "flow/station/platform/DurableFiles.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace flow::station;

namespace {

int fail(const std::string &error)
{
    std::fprintf(stderr, "station-helper: %s\n", error.c_str());
    return 1;
}

int append(const std::string &path, const std::string &writer, int count, std::size_t reasonBytes)
{
    auto log = RecordLog::Open(path);
    if (const auto *error = std::get_if<std::string>(&log))
        return fail(*error);
    for (int i = 0; i < count; ++i) {
        BoardRecord record;
        record.station = writer;
        record.slot = std::to_string(i);
        record.outcome = Outcome::Mismatch;
        record.reason = std::string(reasonBytes, 'x');
        if (const auto error = std::get<RecordLog>(log).Append(RecordJson(record)))
            return fail(*error);
    }
    return 0;
}

[[noreturn]] void boards(SerialAllocator &allocator, const platform::AppendFile &verified,
                         std::atomic<int> &verifiedCount)
{
    for (unsigned board = 1;; ++board) {
        const auto taken = allocator.Take();
        if (const auto *error = std::get_if<std::string>(&taken))
            std::_Exit(fail(*error));
        const std::uint64_t n = std::get<std::uint64_t>(taken);
        if (board % 5 == 0) {
            allocator.Failed(n);
            continue;
        }
        if (const auto error = allocator.Verified(n))
            std::_Exit(fail(*error));
        if (const auto error = verified.Append(std::to_string(n) + "\n"))
            std::_Exit(fail(*error));
        if (const int count = ++verifiedCount; count % 25 == 0) {
            std::printf("%d verified\n", count);
            std::fflush(stdout);
        }
    }
}

int allocate(const std::string &statePath, const std::string &verifiedPath, int threads)
{
    SerialPlan plan;
    plan.at = 0;
    plan.stateFile = statePath;
    auto allocator = SerialAllocator::Open(plan);
    if (const auto *error = std::get_if<std::string>(&allocator))
        return fail(*error);
    auto verified = platform::AppendFile::Open(verifiedPath);
    if (const auto *error = std::get_if<std::string>(&verified))
        return fail(*error);
    std::atomic<int> verifiedCount = 0;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back(boards, std::ref(*std::get<0>(allocator)), std::cref(std::get<0>(verified)),
                             std::ref(verifiedCount));
    for (std::thread &thread : running)
        thread.join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "append")
        return append(args[1], args[2], std::stoi(args[3]), std::stoul(args[4]));
    if (args.size() == 4 && args[0] == "allocate")
        return allocate(args[1], args[2], std::stoi(args[3]));
    return fail("usage: append LOG WRITER COUNT REASON_BYTES | allocate STATE VERIFIED THREADS");
}

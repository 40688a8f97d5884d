// Serial numbers handed to boards: never one number to two boards that
// verified, with boards on many threads, across restarts, and across a station
// killed at any moment.
#include "StationFiles.h"
#include "support/ChildProcess.h"

#include "flow/station/SerialAllocator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

using flow::station::SerialAllocator;
using flow::station::SerialPlan;
using stationtest::StationFolder;

SerialPlan planFor(const std::string &stateFile, std::int64_t start = 1, std::int64_t step = 1, int width = 4)
{
    SerialPlan plan;
    plan.at = 0x1D07F000;
    plan.stateFile = stateFile;
    plan.start = start;
    plan.step = step;
    plan.width = width;
    return plan;
}

std::unique_ptr<SerialAllocator> open(const SerialPlan &plan)
{
    auto opened = SerialAllocator::Open(plan);
    if (auto *error = std::get_if<std::string>(&opened))
        ADD_FAILURE() << *error;
    return opened.index() == 0 ? std::move(std::get<0>(opened)) : nullptr;
}

std::uint64_t take(SerialAllocator &allocator)
{
    auto taken = allocator.Take();
    if (auto *error = std::get_if<std::string>(&taken)) {
        ADD_FAILURE() << *error;
        return 0;
    }
    return std::get<std::uint64_t>(taken);
}

TEST(SerialAllocatorTest, GivesFailedNumbersAgainLowestFirstAndStoresOnlyVerifiedOnes)
{
    StationFolder folder;
    const std::string state = folder.path("serial.txt");
    auto allocator = open(planFor(state, 100, 10));
    ASSERT_TRUE(allocator);
    EXPECT_EQ(take(*allocator), 100u);
    EXPECT_EQ(take(*allocator), 110u);
    EXPECT_EQ(take(*allocator), 120u);
    EXPECT_FALSE(std::filesystem::exists(state)) << "taking writes nothing";

    ASSERT_EQ(allocator->Verified(120), std::nullopt);
    EXPECT_EQ(stationtest::contentsOf(state), "130\n");
    allocator->Failed(110);
    allocator->Failed(100);
    EXPECT_EQ(take(*allocator), 100u);
    EXPECT_EQ(take(*allocator), 110u);
    EXPECT_EQ(take(*allocator), 130u);

    // A lower number verifying late never moves the stored next back.
    ASSERT_EQ(allocator->Verified(100), std::nullopt);
    EXPECT_EQ(allocator->StoredNext(), 130u);
    EXPECT_EQ(stationtest::contentsOf(state), "130\n");

    EXPECT_EQ(allocator->Verified(100).value_or("(none)"), "serial number 100 was not taken for a board");
    allocator->Failed(120); // verified: never given back
    EXPECT_EQ(take(*allocator), 140u);
}

TEST(SerialAllocatorTest, RefusesNumbersPastTheWidthButStillGivesFailedOnes)
{
    StationFolder folder;
    auto allocator = open(planFor(folder.path("serial.txt"), 254, 1, 1));
    ASSERT_TRUE(allocator);
    EXPECT_EQ(take(*allocator), 254u);
    EXPECT_EQ(take(*allocator), 255u);
    EXPECT_EQ(std::get<std::string>(allocator->Take()), "serial number 256 does not fit in 1 bytes");
    allocator->Failed(254);
    EXPECT_EQ(take(*allocator), 254u);
}

TEST(SerialAllocatorTest, OpenRefusesAPlanThatDoesNotHoldAndAStateFileInUse)
{
    StationFolder folder;
    const std::string state = folder.path("serial.txt");
    auto bad = SerialAllocator::Open(planFor(state, 1, 0));
    EXPECT_EQ(std::get<std::string>(bad), "--serial-step: 0 is not 1 or more");

    auto first = open(planFor(state));
    ASSERT_TRUE(first);
    auto second = SerialAllocator::Open(planFor(state));
    EXPECT_EQ(std::get<std::string>(second),
              "serial number state " + state + ": " + state + ".lock is held by another station");
}

// Each round is one station: boards on several threads take numbers, some fail,
// most verify, and the last boards of the round are left unfinished as a killed
// station leaves them. The next round opens the same state file.
TEST(SerialAllocatorTest, NoNumberGoesToTwoVerifiedBoardsAcrossThreadsAndRestarts)
{
    StationFolder folder;
    const std::string state = folder.path("serial.txt");
    constexpr int Rounds = 4, Threads = 4, BoardsPerThread = 25;
    std::multiset<std::uint64_t> verified;
    std::uint64_t failedGivenAgain = 0;
    for (int round = 0; round < Rounds; ++round) {
        auto allocator = open(planFor(state, 1000, 3));
        ASSERT_TRUE(allocator);
        std::vector<std::vector<std::uint64_t>> verifiedBy(Threads);
        std::vector<std::set<std::uint64_t>> failedBy(Threads), takenBy(Threads);
        std::vector<std::thread> boards;
        for (int t = 0; t < Threads; ++t)
            boards.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(round * Threads + t));
                for (int b = 0; b < BoardsPerThread; ++b) {
                    const std::uint64_t n = take(*allocator);
                    takenBy[static_cast<std::size_t>(t)].insert(n);
                    const unsigned roll = random() % 10;
                    if (b == BoardsPerThread - 1)
                        continue; // still being flashed when the station dies
                    if (roll < 3) {
                        allocator->Failed(n);
                        failedBy[static_cast<std::size_t>(t)].insert(n);
                    } else if (const auto error = allocator->Verified(n)) {
                        ADD_FAILURE() << *error;
                    } else {
                        verifiedBy[static_cast<std::size_t>(t)].push_back(n);
                    }
                }
            });
        for (std::thread &board : boards)
            board.join();
        std::uint64_t highest = 0;
        for (int t = 0; t < Threads; ++t) {
            for (const std::uint64_t n : verifiedBy[static_cast<std::size_t>(t)]) {
                verified.insert(n);
                highest = std::max(highest, n);
                // by whichever board took it next: its own thread's next one, or another's
                for (int other = 0; other < Threads; ++other)
                    failedGivenAgain += failedBy[static_cast<std::size_t>(other)].count(n);
            }
        }
        EXPECT_EQ(stationtest::contentsOf(state), std::to_string(highest + 3) + "\n") << "round " << round;
    }
    for (const std::uint64_t n : verified)
        EXPECT_EQ(verified.count(n), 1u) << n << " went to more than one verified board";
    EXPECT_EQ(verified.size(), std::set<std::uint64_t>(verified.begin(), verified.end()).size());
    EXPECT_GT(failedGivenAgain, 0u) << "failed numbers were never given to another board";
}

#ifdef PICBOOT_STATION_HELPER
// A station process on three board threads, killed with SIGKILL wherever it
// happens to be, four times over the same state file. A board's number is
// appended to `verified` only after Verified returned, as the loop writes its
// record.
TEST(SerialAllocatorTest, AStationKilledAtAnyMomentNeverGivesAVerifiedNumberAgain)
{
    StationFolder folder;
    const std::string state = folder.path("serial.txt");
    const std::string verifiedLog = folder.path("verified.txt");
    for (int round = 0; round < 4; ++round) {
        testsupport::ChildProcess station(PICBOOT_STATION_HELPER, {"allocate", state, verifiedLog, "3"});
        ASSERT_TRUE(station.started());
        ASSERT_TRUE(station.readUntil(1, "50 verified")) << station.err();
        ::kill(station.pid(), SIGKILL);
        const int status = station.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << station.err();

        // The killed station left the lock free and a whole number past every
        // verified board.
        auto reopened = flow::station::SerialStateFile::Open(state, 1);
        ASSERT_TRUE(std::holds_alternative<flow::station::SerialStateFile>(reopened))
            << std::get<std::string>(reopened);
        std::uint64_t highest = 0;
        for (const std::string &line : stationtest::linesOf(verifiedLog))
            highest = std::max<std::uint64_t>(highest, std::stoull(line));
        EXPECT_GT(std::get<flow::station::SerialStateFile>(reopened).Next(), highest);
    }
    std::map<std::string, int> seen;
    for (const std::string &line : stationtest::linesOf(verifiedLog))
        ++seen[line];
    EXPECT_GE(seen.size(), 200u);
    for (const auto &[number, boards] : seen)
        EXPECT_EQ(boards, 1) << "serial number " << number << " went to " << boards << " verified boards";
}
#endif

} // namespace

// Which bootloader an application board became after loader-init: found by its
// port, else by a serial no other board shares, else refused.
#include "flow/BoardIdentity.h"

#include <gtest/gtest.h>

namespace workflowtest {
namespace {

using flow::BootloaderOfBoard;
using flow::ListedDevice;
using Outcome = BootloaderOfBoard::Outcome;

// The false at the end marks an application board; boot() below differs in that flag alone. An
// empty port or serial stands for a board that reports none.
ListedDevice app(std::string path, std::string port, std::string serial)
{
    return {std::move(path), std::move(port), std::move(serial), false};
}
ListedDevice boot(std::string path, std::string port, std::string serial)
{
    return {std::move(path), std::move(port), std::move(serial), true};
}

// The ports differ in their last digit alone, so a match has to take in the whole text. Both
// strings must be defined above a1 and b2, which copy them during static initialization, and that
// runs in the order of definition within a file.
const std::string P1 = "0000:00:14.0-1.1";
const std::string P2 = "0000:00:14.0-1.2";

struct IdentityCase {
    const char *name;
    ListedDevice board;
    // The listing taken before loader-init. It serves two purposes: a bootloader already in it is
    // not new, and the application boards in it show whether the board's port or serial is shared.
    std::vector<ListedDevice> before;
    // The listing to search. A bootloader is new by more than its path: /dev/hidraw3 listed before
    // on P2 and now on P1 is a new one, while the same path on the same port is the old one and
    // gives NotYet.
    std::vector<ListedDevice> now;
    Outcome outcome;
    // Empty for NotYet, where the path is compared and must not have been filled in.
    std::string pathOrReason; // Found: the path; Refused: the reason
};

class BoardIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(BoardIdentityTest, FindsTheOneBootloaderThatIsTheBoardOrSaysWhyNot)
{
    const IdentityCase &c = GetParam();
    // The decision depends on these three values alone, so the cases need neither a window nor a
    // simulated device.
    const BootloaderOfBoard found = flow::FindBootloaderOf(c.board, c.before, c.now);
    EXPECT_EQ(found.outcome, c.outcome);
    // Refused is the one outcome that is compared by its reason; the other two are compared by
    // path.
    EXPECT_EQ(c.outcome == Outcome::Refused ? found.reason : found.path, c.pathOrReason);
}

// a1 and b2 share the serial S, so the port has to decide. In portSharedSerial two new bootloaders
// both carry S; /dev/hidraw3 is listed first but sits on P2, and /dev/hidraw4 on P1 is the one
// found.
const ListedDevice a1 = app("/dev/hidraw1", P1, "S");
const ListedDevice b2 = app("/dev/hidraw2", P2, "S");
// a and b have no port, so their serials decide: with new bootloaders S2 and S1 listed in that
// order, a becomes the second, /dev/hidraw4.
const ListedDevice a = app("/dev/hidraw1", "", "S1");
const ListedDevice b = app("/dev/hidraw2", "", "S2");
// With neither port nor serial, the board can be told only by being alone. The bootloader found
// for it may have any serial, as ANY in the case "alone" shows.
const ListedDevice blank = app("/dev/hidraw1", "", "");

// The groups follow the order in which evidence is used: port, then serial, then being the one
// board listed. In each group a missing bootloader would mean waiting, whereas an ambiguity is
// refused, since waiting cannot resolve it and a guess could program the wrong board. A shared
// serial also counts when the other board has a port: serialSharedByABoardInAPort is refused
// although b's place is known.
INSTANTIATE_TEST_SUITE_P(
    Boards, BoardIdentityTest,
    ::testing::Values(
        // With a port: the new bootloader in that port, whatever its serial.
        IdentityCase{"portSharedSerial",
                     a1,
                     {a1, b2},
                     {b2, boot("/dev/hidraw3", P2, "S"), boot("/dev/hidraw4", P1, "S")},
                     Outcome::Found,
                     "/dev/hidraw4"},
        IdentityCase{"portNotYet", a1, {a1, b2}, {a1, b2}, Outcome::NotYet, ""},
        IdentityCase{
            "portOtherBoardOnly", a1, {a1, b2}, {a1, boot("/dev/hidraw3", P2, "S")}, Outcome::NotYet, ""},
        IdentityCase{"portSerialDiffers",
                     a1,
                     {a1},
                     {boot("/dev/hidraw3", P1, "OTHER")},
                     Outcome::Found,
                     "/dev/hidraw3"},
        IdentityCase{"portBootloaderListedBefore",
                     a1,
                     {a1, boot("/dev/hidraw3", P1, "S")},
                     {boot("/dev/hidraw3", P1, "S")},
                     Outcome::NotYet,
                     ""},
        // The system gave a path that was given up to the board's bootloader.
        IdentityCase{"portPathGivenAgain",
                     a1,
                     {a1, boot("/dev/hidraw3", P2, "S")},
                     {boot("/dev/hidraw3", P1, "S")},
                     Outcome::Found,
                     "/dev/hidraw3"},
        IdentityCase{"portSeveralNew",
                     a1,
                     {a1},
                     {boot("/dev/hidraw3", P1, "S"), boot("/dev/hidraw4", P1, "S")},
                     Outcome::Refused,
                     "several bootloaders appeared on port " + P1 + "; the board's cannot be told apart"},
        // Refused already before loader-init: now is what was listed before.
        IdentityCase{"portSharedByTwoBoards",
                     a1,
                     {a1, app("/dev/hidraw2", P1, "T")},
                     {a1, app("/dev/hidraw2", P1, "T")},
                     Outcome::Refused,
                     "2 application boards on port " + P1 + " cannot be told apart"},
        // Without a port: a serial no other board shares.
        IdentityCase{"serial",
                     a,
                     {a, b},
                     {boot("/dev/hidraw3", "", "S2"), boot("/dev/hidraw4", "", "S1")},
                     Outcome::Found,
                     "/dev/hidraw4"},
        IdentityCase{"serialNotYet", a, {a, b}, {b, boot("/dev/hidraw3", "", "S2")}, Outcome::NotYet, ""},
        IdentityCase{"serialBootloaderListedBefore",
                     a,
                     {a, boot("/dev/hidraw3", "", "S1")},
                     {boot("/dev/hidraw3", "", "S1")},
                     Outcome::NotYet,
                     ""},
        IdentityCase{"serialSeveralNew",
                     a,
                     {a},
                     {boot("/dev/hidraw3", "", "S1"), boot("/dev/hidraw4", "", "S1")},
                     Outcome::Refused,
                     "several bootloaders with serial S1 appeared; the board's cannot be told apart"},
        IdentityCase{"serialSharedByABoard",
                     a,
                     {a, app("/dev/hidraw2", "", "S1")},
                     {a, app("/dev/hidraw2", "", "S1")},
                     Outcome::Refused,
                     "2 application boards with serial S1 and no port cannot be told apart"},
        IdentityCase{"serialSharedByABoardInAPort",
                     a,
                     {a, app("/dev/hidraw2", P2, "S1")},
                     {boot("/dev/hidraw3", "", "S1")},
                     Outcome::Refused,
                     "2 application boards with serial S1 and no port cannot be told apart"},
        // Neither: only the one application board listed, and only one new bootloader.
        IdentityCase{"alone",
                     blank,
                     {blank, boot("/dev/hidraw2", "", "")},
                     {boot("/dev/hidraw2", "", ""), boot("/dev/hidraw3", "", "ANY")},
                     Outcome::Found,
                     "/dev/hidraw3"},
        IdentityCase{"aloneSeveralNew",
                     blank,
                     {blank},
                     {boot("/dev/hidraw2", "", ""), boot("/dev/hidraw3", "", "")},
                     Outcome::Refused,
                     "several bootloaders appeared; a board without a port or serial number cannot "
                     "be told apart"},
        IdentityCase{
            "aloneAmongBoards",
            blank,
            {blank, b},
            {blank, b},
            Outcome::Refused,
            "2 application boards are listed; one without a port or serial number cannot be told apart "
            "from the others"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace workflowtest

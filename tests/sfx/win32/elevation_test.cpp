// The decision to start the run again with administrator rights, through a stand-in
// system (under Wine every program already has them), and the mark that carries the
// destination to the elevated copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/win32/elevation.h"

namespace kez {
namespace {

class FakeSystem final : public ElevationSystem {
public:
    bool elevated = false;
    bool canElevate = true;
    bool answer = true;       // the user's answer to the question
    bool startOk = true;      // false: the system's prompt was refused
    int childCode = 0;
    std::vector<std::string> asked;
    std::vector<std::string> started;

    bool Elevated() override { return elevated; }
    bool CanElevate() override { return canElevate; }
    bool AskRestart(std::string_view destination) override {
        asked.emplace_back(destination);
        return answer;
    }
    bool StartElevated(const std::string& parameters, int& exitCode) override {
        started.push_back(parameters);
        if (startOk) exitCode = childCode;
        return startOk;
    }
};

TEST(Elevation, OfferedOnlyWhereRightsCanBeHad) {
    struct Case {
        const char* what;
        bool elevated, canElevate, restartedRun, answer, startOk;
        ElevationOutcome outcome;
        size_t asked, started;
    };
    const Case cases[] = {
        {"standard user, agrees", false, true, false, true, true, ElevationOutcome::kRestarted, 1, 1},
        {"standard user, says no", false, true, false, false, true, ElevationOutcome::kDeclined, 1, 0},
        {"refuses the system's prompt", false, true, false, true, false, ElevationOutcome::kDeclined, 1, 1},
        {"already administrator", true, true, false, true, true, ElevationOutcome::kNotOffered, 0, 0},
        {"no way to get the rights", false, false, false, true, true, ElevationOutcome::kNotOffered, 0, 0},
        {"the elevated copy itself", false, true, true, true, true, ElevationOutcome::kNotOffered, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.elevated = c.elevated;
        system.canElevate = c.canElevate;
        system.answer = c.answer;
        system.startOk = c.startOk;
        system.childCode = 3;
        int exitCode = -1;
        EXPECT_EQ(OfferElevation(system, " -s", "C:\\Program Files\\Demo Tool", c.restartedRun, exitCode), c.outcome);
        EXPECT_EQ(system.asked.size(), c.asked);
        EXPECT_EQ(system.started.size(), c.started);
        if (c.asked > 0) { EXPECT_EQ(system.asked[0], "C:\\Program Files\\Demo Tool"); }
        EXPECT_EQ(exitCode, c.outcome == ElevationOutcome::kRestarted ? 3 : -1);
    }
}

// What the elevated copy is started with: the same command tail and the destination,
// which the copy takes out of its tail again, leaving the tail as the user gave it.
TEST(Elevation, TheDestinationTravelsToTheElevatedCopy) {
    FakeSystem system;
    int exitCode = 0;
    ASSERT_EQ(OfferElevation(system, " -s \"a b\"", "C:\\Program Files\\Demo Tool", false, exitCode),
              ElevationOutcome::kRestarted);
    ASSERT_EQ(system.started.size(), 1u);
    char tail[1024];
    snprintf(tail, sizeof tail, " %s", system.started[0].c_str());  // the blank the system puts before it
    char destination[1024] = "unchanged";
    ASSERT_TRUE(TakeElevatedMark(tail, destination));
    EXPECT_STREQ(destination, "C:\\Program Files\\Demo Tool");
    EXPECT_STREQ(tail, "  -s \"a b\"");

    // A tail without the mark (or with a damaged one) is left alone.
    for (const char* plain : {" -s", "", " /kez-elevated-to=\"C:\\x", " /kez-elevated-to=\"\""}) {
        SCOPED_TRACE(plain);
        snprintf(tail, sizeof tail, "%s", plain);
        snprintf(destination, sizeof destination, "unchanged");
        EXPECT_FALSE(TakeElevatedMark(tail, destination));
        EXPECT_STREQ(tail, plain);
        EXPECT_STREQ(destination, "unchanged");
    }
    // A destination longer than the buffer it goes to is not cut: no mark taken.
    std::string parameters = ElevatedParameters("", std::string(2000, 'x'));
    std::vector<char> big(parameters.begin(), parameters.end());
    big.push_back(0);
    EXPECT_FALSE(TakeElevatedMark(big, destination));
}

}  // namespace
}  // namespace kez

// Launch: the core's kill-on-close job when it cannot be had, and an
// exception after the core was created.
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/core_fixture.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;

// Launch cases use CoreFixture as it is; fake_ is its fake system, whose flags inject failures
// into the start.
class CoreLaunch : public CoreFixture {};

// Each SystemFault holds a case name, a function that arms one failure on the fake, the expected
// log text before the Windows message, and the error code that message is built from.
class CoreLaunchJobFault : public CoreLaunch, public ::testing::WithParamInterface<SystemFault> {};

TEST_P(CoreLaunchJobFault, CoreRunsOutsideAnyJobAndAStopStillEndsIt) {
    // The fault is armed before StartCore so that the job set-up meets it; a failing job must not
    // fail the start.
    GetParam().arrange(fake_);
    const SingBoxResponse response = StartCore();
    ASSERT_TRUE(response.success) << response.message;
    EXPECT_TRUE(Logged(GetParam().textPrefix + Peer::WindowsErrorMessage(GetParam().code)));
    // The client keeps no job handle once the job could not be made or used.
    EXPECT_EQ(Peer::JobHandle(client_), nullptr);
    const DWORD pid = CorePid();
    morvane::win32::UniqueKernelHandle core(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    // inJob starts TRUE so that only a real answer from IsProcessInJob can make the check below
    // pass; a null job handle asks about any job at all.
    BOOL inJob = TRUE;
    ASSERT_TRUE(::IsProcessInJob(core.get(), nullptr, &inJob)) << ::GetLastError();
    EXPECT_FALSE(inJob);

    // With no job to fall back on, Stop alone has to end the process.
    EXPECT_TRUE(client_.Stop().success);
    EXPECT_FALSE(ProcessIsRunning(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreLaunchJobFault,
    ::testing::Values(
        SystemFault{"NotCreated", [](FakeSystem& fake) { fake.jobCreationFailure = ERROR_NOT_ENOUGH_MEMORY; },
                 "Unable to create a sing-box job object: ", ERROR_NOT_ENOUGH_MEMORY},
        SystemFault{"KillOnCloseRefused", [](FakeSystem& fake) { fake.killOnCloseFailure = ERROR_ACCESS_DENIED; },
                 "Unable to enable kill-on-close for the sing-box job: ", ERROR_ACCESS_DENIED},
        SystemFault{"AssignmentRefused", [](FakeSystem& fake) { fake.assignFailure = ERROR_ACCESS_DENIED; },
                 "Unable to assign MorvaneCore.exe to its kill-on-close job; continuing with direct process "
                 "ownership: ",
                 ERROR_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreLaunch, ExceptionAfterTheCoreWasCreated_EndsThatCoreAndStartAnswers) {
    // Job assignment now throws after the process exists; Start must catch it, answer with the
    // message and end that process.
    fake_.assignThrows = true;
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, "Unable to start MorvaneCore.exe: job assignment threw");
    EXPECT_EQ(CorePid(), 0u);
    // CorePid reads 0 after the failure, so the fake's list of processes handed to assignment is
    // the only record of the created pid.
    const std::vector<DWORD> created = fake_.ProcessesToAssign();
    ASSERT_EQ(created.size(), 1u);
    const bool ended = WaitForProcessEnd(created[0], 10s);
    EXPECT_TRUE(ended) << "the suspended core " << created[0] << " was left behind";
    // A leftover process is ended here so that it cannot disturb later tests.
    if (!ended) {
        EndProcess(created[0], 1);
    }
}

}  // namespace
}  // namespace halvora::testing

// The listener lookup's table handling: both calls, their failures, and the
// table that grows between them. The rows are played by the seam here; the
// real table is read in the core tests.
#include <winsock2.h>
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "halvora/runtime/listener_owner.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/test_peer.h"

namespace halvora::testing {
namespace {

using Peer = SingBoxClientTestPeer;

MIB_TCPROW_OWNER_PID Listener(std::uint16_t port, DWORD owner) {
    MIB_TCPROW_OWNER_PID row{};
    row.dwState = MIB_TCP_STATE_LISTEN;
    row.dwLocalAddr = htonl(INADDR_LOOPBACK);
    row.dwLocalPort = runtime::TablePortField(port);
    row.dwOwningPid = owner;
    return row;
}

class ListenerLookup : public ::testing::Test {
protected:
    FakeSystem fake_;
};

TEST_F(ListenerLookup, OwnersInTableOrder_PreferredWhenAmongThem) {
    // Port 2080 is listened on by 100 and then 200; 50 and 150 listen on other ports.
    fake_.scriptedRows = {Listener(80, 50), Listener(2080, 100), Listener(2081, 150), Listener(2080, 200)};
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 100u);
    EXPECT_EQ(Peer::FindProxyListenerProcessId(300), 100u);
    EXPECT_EQ(Peer::FindProxyListenerProcessId(200), 200u);
    // 150 listens only on 2081, so preferring it falls back to the first 2080 owner.
    EXPECT_EQ(Peer::FindProxyListenerProcessId(150), 100u);
}

TEST_F(ListenerLookup, NoListenerOnThePort_IsZero) {
    // An empty table and a table without 2080 both give 0.
    fake_.scriptedRows = std::vector<MIB_TCPROW_OWNER_PID>{};
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 0u);
    fake_.scriptedRows = {Listener(2081, 100), Listener(8020, 200)};
    EXPECT_EQ(Peer::FindProxyListenerProcessId(100), 0u);
}

TEST_F(ListenerLookup, FailingQuery_IsZeroLikeNobodyListening) {
    fake_.scriptedRows = {Listener(2080, 100)};
    // With a failure set, the rows are never read.
    fake_.tableFailure = ERROR_NOT_SUPPORTED;
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 0u);
    // One query only: a failing call is not retried.
    EXPECT_EQ(fake_.TableQueries(), 1);
}

TEST_F(ListenerLookup, TableGrownBeforeTheFetch_IsFetchedAgainWithTheNewSize) {
    fake_.scriptedRows = {Listener(2080, 100)};
    // The table grows before the first two fetches, so each is answered with a larger size.
    fake_.growBeforeFetches = 2;
    EXPECT_EQ(Peer::FindProxyListenerProcessId(100), 100u);
    EXPECT_EQ(fake_.TableQueries(), 4);  // size query, two grown fetches, the fetch that succeeds
}

TEST_F(ListenerLookup, TableThatKeepsGrowing_GivesUpAfterAFewFetches) {
    fake_.scriptedRows = {Listener(2080, 100)};
    fake_.growBeforeFetches = 1000;
    EXPECT_EQ(Peer::FindProxyListenerProcessId(100), 0u);
    // One size query plus four fetches, after which the lookup gives up with 0.
    EXPECT_EQ(fake_.TableQueries(), 1 + 4);
}

TEST_F(ListenerLookup, ManyRows_AreAllRead) {
    std::vector<MIB_TCPROW_OWNER_PID> rows;
    for (DWORD index = 0; index < 500; ++index) {
        rows.push_back(Listener(static_cast<std::uint16_t>(3000 + index), 1000 + index));
    }
    // The 2080 row comes after 500 rows on ports 3000 to 3499, so it is found only if every row is
    // read.
    rows.push_back(Listener(2080, 4242));
    fake_.scriptedRows = rows;
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 4242u);
}

}  // namespace
}  // namespace halvora::testing

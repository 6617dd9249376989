// The tray icon record that start-up fills and adds. The icon is the
// program's icon group 1008 where the program has one (the window tests link
// the program's resources) and the system's application icon otherwise.
#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/host_state.h"
#include "tests/host/window/host_fixture.h"

#ifndef NUVEXWIN_TEST_HAS_APP_ICON
#error "NUVEXWIN_TEST_HAS_APP_ICON must say whether the program carries icon group 1008"
#endif

namespace nuvexwin::testing {
namespace {

class TrayIconTest : public HostFixture {
protected:
    // Turns on the tray icon so that the fixture's start-up fills TrayIconData and adds the icon
    // before the test runs.
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trayIcon = true;
        return options;
    }
};

// Checks byte by byte, so it works on any field type; a size of 0 has nothing to check and returns
// true.
bool IsAllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t index = 0; index < size; ++index) {
        if (bytes[index] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(TrayIconTest, AddTrayIcon_RecordFilledAndIconAdded) {
    const NOTIFYICONDATAW& data = TrayIconData;
    EXPECT_EQ(data.cbSize, 976u);
    EXPECT_EQ(data.hWnd, TrayWindowHandle);
    EXPECT_EQ(data.uID, 1003u);
    EXPECT_EQ(data.uFlags, 7u);
    EXPECT_EQ(data.uCallbackMessage, 0x401u);
    EXPECT_EQ(std::wstring(data.szTip), L"Morvane VPN - \u70b9\u51fb\u663e\u793a/\u9690\u85cf\u7a97\u53e3");
    // Starts at the tip's terminator and covers the rest of the buffer in bytes: wcslen counts
    // wide characters, so the written part is twice that many bytes. The check proves the tail
    // past the text was zeroed and not left with old data.
    EXPECT_TRUE(IsAllZero(data.szTip + std::wcslen(data.szTip), sizeof data.szTip - std::wcslen(data.szTip) * 2));
    EXPECT_EQ(data.dwState, 0u);
    EXPECT_EQ(data.dwStateMask, 0u);
    EXPECT_TRUE(IsAllZero(data.szInfo, sizeof data.szInfo));
    EXPECT_EQ(data.uVersion, 0u);
    EXPECT_TRUE(IsAllZero(data.szInfoTitle, sizeof data.szInfoTitle));
    EXPECT_EQ(data.dwInfoFlags, 0u);
    EXPECT_TRUE(IsAllZero(&data.guidItem, sizeof data.guidItem));
    EXPECT_EQ(data.hBalloonIcon, nullptr);

    const HMODULE program = ::GetModuleHandleW(nullptr);
    ASSERT_NE(data.hIcon, nullptr);
    // The build flag picks the case, and the FindResourceW assert makes the test fail if the flag
    // and the linked resources disagree. LoadIconW returns a shared handle, so a second load
    // matches the one start-up stored.
    if (NUVEXWIN_TEST_HAS_APP_ICON) {
        ASSERT_NE(::FindResourceW(program, MAKEINTRESOURCEW(1008), RT_GROUP_ICON), nullptr);
        EXPECT_EQ(data.hIcon, ::LoadIconW(program, MAKEINTRESOURCEW(1008)));
        EXPECT_NE(data.hIcon, ::LoadIconW(nullptr, IDI_APPLICATION));
    } else {
        ASSERT_EQ(::FindResourceW(program, MAKEINTRESOURCEW(1008), RT_GROUP_ICON), nullptr);
        EXPECT_EQ(data.hIcon, ::LoadIconW(nullptr, IDI_APPLICATION));
    }

    // The icon is there: modifying it succeeds.
    NOTIFYICONDATAW probe = data;
    // NIM_MODIFY succeeds only for an icon already added under the same window and id. A copy is
    // passed because the call takes a non-const pointer.
    EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &probe));
}

}  // namespace
}  // namespace nuvexwin::testing

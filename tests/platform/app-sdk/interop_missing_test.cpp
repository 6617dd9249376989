// Without "Microsoft.Internal.FrameworkUdk.dll" in reach the interop
// conversions fail (the host then ends at start-up) instead of answering.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/app-sdk/Microsoft.UI.Interop.h"

namespace winrt::Microsoft::UI {
namespace {

TEST(InteropWithoutFramework, Conversions_Throw_LibraryNotFound) {
    const HWND window = ::GetDesktopWindow();
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed resolution is not remembered as success
        try {
            static_cast<void>(GetWindowIdFromWindow(window));
            FAIL() << "the conversion answered without the framework library";
        } catch (const hresult_error& error) {
            EXPECT_EQ(error.code(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
        }
    }
    EXPECT_THROW(static_cast<void>(GetWindowFromWindowId(WindowId{1})), hresult_error);
}

}  // namespace
}  // namespace winrt::Microsoft::UI

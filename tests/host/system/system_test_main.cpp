// The test program's entry: a copy of it started by a test (the elevated
// relaunch, a stand-in "explorer.exe") only leaves a marker and ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system_test_support.h"

int main(int argc, char** argv) {
    std::vector<wchar_t> marker(32768);
    const DWORD length = ::GetEnvironmentVariableW(nuvexwin::testing::kChildMarkerVariable, marker.data(),
                                                   static_cast<DWORD>(marker.size()));
    if (length > 0 && length < marker.size()) {
        // A copy never runs the tests itself, whatever its command line.
        nuvexwin::testing::WriteChildMarker(std::wstring(marker.data(), length));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

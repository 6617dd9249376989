// The test host program copied into a folder of its own, with whatever files
// a test puts around it (the client looks for the core and its rule sets
// beside its host), run with its own LOCALAPPDATA.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/runtime/runtime_paths.h"
#include "tests/runtime/support/runtime_environment.h"

namespace halvora::testing {

class HostFolder {
public:
    HostFolder() { EXPECT_TRUE(::CopyFileW(TestHostPath().c_str(), host().c_str(), FALSE)); }

    [[nodiscard]] std::wstring host() const { return folder_.file(L"runtime_test_host.exe"); }
    [[nodiscard]] std::wstring path(const std::wstring& name) const { return folder_.file(name); }
    void File(const std::wstring& name, const std::string& bytes = "stand-in") const { folder_.Write(name, bytes); }
    void Folder(const std::wstring& name) const { runtime::EnsureDirectory(folder_.file(name)); }
    // The three rule sets, each with some bytes.
    void RuleSets(const std::wstring& folder = L"Rules") const {
        for (const wchar_t* name : {L"geosite-cn.srs", L"geosite-private.srs", L"geoip-cn.srs"}) {
            File(folder + L"\\" + name, "rule set " + Narrow(name));
        }
    }

    // Runs the host with the arguments; its last output line as JSON.
    nlohmann::json Run(const std::wstring& command) const {
        using namespace std::chrono_literals;
        ChildOptions options;
        options.environment.push_back(L"LOCALAPPDATA=" + appData_.path());
        ChildProcess child(host(), {command}, folder_.file(L"output.txt"), options);
        EXPECT_EQ(child.WaitForExit(30s), 0u);
        const std::string output = ReadWholeFile(folder_.file(L"output.txt"));
        try {
            return nlohmann::json::parse(LastNonEmptyLine(output));
        } catch (const std::exception&) {
            ADD_FAILURE() << "host output: " << output;
            return nlohmann::json::object();
        }
    }

    [[nodiscard]] const LocalAppData& appData() const { return appData_; }

private:
    TemporaryFolder folder_;
    LocalAppData appData_;
};

}  // namespace halvora::testing

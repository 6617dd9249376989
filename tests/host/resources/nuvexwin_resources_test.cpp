// The resources of the built nuvexwin.exe as Windows reads them: the icon
// group of the program and its tray icon, the manifest, the version record.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/resources/resource_ids.h"

namespace halvora::testing {
namespace {

// The same number is checked against NUVEXWIN_APP_ICON_RESOURCE_ID at compile time, so the tests
// and the built program cannot disagree on the icon's id without the build failing.
constexpr WORD kAppIconResourceId = 1008;
static_assert(NUVEXWIN_APP_ICON_RESOURCE_ID == kAppIconResourceId);

// The built program is read where the build put it; the fixture, the manifest test and the version
// test all open it through this path.
const std::wstring kProgramPath = std::wstring(MORVANE_APP_DIR) + L"\\nuvexwin.exe";
// Kept in ascending order without duplicates: the group test sorts the widths it finds and
// compares the whole vector with this one, and the image test is instantiated once per element.
const std::vector<int> kIconSizes = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// An entry of the icon group resource (GRPICONDIRENTRY, 14 bytes there), decoded.
struct GroupEntry {
    int width = 0;   // 256 when the directory stores 0
    int height = 0;
    int colourCount = 0;
    int planes = 0;
    int bitCount = 0;
    // Size of the RT_ICON resource this entry points to; the image test compares it with the bytes
    // actually loaded.
    DWORD bytesInResource = 0;
    // Resource id of the RT_ICON image, which differs from the id of the group itself.
    WORD id = 0;
};

// Copies instead of casting because offsets in the group are often unaligned: the third entry
// starts at 6 + 28 = 34, so its DWORD sits at byte 42; the caller must keep offset + sizeof(T)
// within the bytes.
template <typename T>
T ReadAt(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// The program opened as a data file, the way resource tools read it.
class NuvexwinResources : public ::testing::Test {
protected:
    // Loading as a data file and image resource maps the file for its resources without running
    // its code; the handle is null on failure, which SetUp reports.
    NuvexwinResources()
        : module_(::LoadLibraryExW(kProgramPath.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    // The constructor can leave the handle null, so only a loaded module is freed.
    ~NuvexwinResources() override {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }

    // The fatal assertion in SetUp skips the test body, so resource calls never get a null module,
    // with which FindResourceW would search the test executable instead.
    void SetUp() override { ASSERT_NE(module_, nullptr) << "LoadLibraryExW failed: " << ::GetLastError(); }

    // The bytes of one resource; empty when it is missing.
    std::vector<std::uint8_t> Resource(LPCWSTR type, WORD id) const {
        const HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const HGLOBAL loaded = ::LoadResource(module_, found);
        // The pointer refers into the mapped module, so the bytes are copied into the returned
        // vector and stay valid after FreeLibrary in the destructor.
        const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
        if (bytes == nullptr) {
            return {};
        }
        // The length comes from SizeofResource, because the resource data carries no size of its
        // own.
        return {bytes, bytes + ::SizeofResource(module_, found)};
    }

    // The raw bytes are needed as well as the decoded entries, because LookupIconIdFromDirectoryEx
    // takes the directory as stored.
    std::vector<std::uint8_t> GroupBytes() const { return Resource(RT_GROUP_ICON, kAppIconResourceId); }

    std::vector<GroupEntry> GroupEntries() const {
        const auto group = GroupBytes();
        std::vector<GroupEntry> entries;
        // The 6-byte header holds reserved (0), type (1 for icons) and the entry count; any other
        // header fails the test without stopping it and yields an empty list, so callers see no
        // entries.
        if (group.size() < 6 || ReadAt<WORD>(group.data(), 0) != 0 || ReadAt<WORD>(group.data(), 2) != 1) {
            ADD_FAILURE() << "icon group " << kAppIconResourceId << " is missing or not an icon directory";
            return entries;
        }
        const WORD count = ReadAt<WORD>(group.data(), 4);
        // Each entry is 14 bytes after the header, so nine entries need 6 + 14 × 9 = 132 bytes.
        if (group.size() < 6 + 14u * count) {
            ADD_FAILURE() << "icon group is shorter than its " << count << " entries";
            return entries;
        }
        for (WORD index = 0; index < count; ++index) {
            // Entry layout: byte 0 width, 1 height, 2 colour count, 3 reserved and skipped, 4
            // planes, 6 bit count, 8 bytes in resource, 12 image id.
            const std::uint8_t* entry = group.data() + 6 + 14 * index;
            entries.push_back({
                .width = entry[0] == 0 ? 256 : entry[0],
                .height = entry[1] == 0 ? 256 : entry[1],
                .colourCount = entry[2],
                .planes = ReadAt<WORD>(entry, 4),
                .bitCount = ReadAt<WORD>(entry, 6),
                .bytesInResource = ReadAt<DWORD>(entry, 8),
                .id = ReadAt<WORD>(entry, 12),
            });
        }
        return entries;
    }

    HMODULE module_;
};

// A missing group gives an empty size list, which then differs from kIconSizes, so that case fails
// here as well.
TEST_F(NuvexwinResources, AppIconGroup_HoldsTheNineSizesAt32BitsPerPixel) {
    const auto entries = GroupEntries();
    std::vector<int> sizes;
    for (const GroupEntry& entry : entries) {
        // Tags every failure in this loop with the entry's width, so the offending image can be
        // told apart.
        SCOPED_TRACE(entry.width);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.colourCount, 0);
        sizes.push_back(entry.width);
    }
    // Sorting lets the group list its images in any order, while a duplicate or missing size still
    // makes the vectors differ.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, kIconSizes);
}

TEST_F(NuvexwinResources, LoadIconW_AsTheHostCallsIt_GivesAnIconOfTheSystemSize) {
    // LoadIconW picks from the group the image for the system's large icon size, so the colour
    // bitmap's width must equal SM_CXICON.
    const HICON icon = ::LoadIconW(module_, MAKEINTRESOURCEW(kAppIconResourceId));
    ASSERT_NE(icon, nullptr) << ::GetLastError();
    ICONINFO info{};
    // GetIconInfo hands out bitmaps that the caller owns, hence the two DeleteObject calls after
    // the check.
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP colour{};
    EXPECT_EQ(::GetObjectW(info.hbmColor, sizeof colour, &colour), static_cast<int>(sizeof colour));
    EXPECT_EQ(colour.bmWidth, ::GetSystemMetrics(SM_CXICON));
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    // LoadIconW gives a shared icon, which is never destroyed.
}

// Each image of the group, one size per test.
class NuvexwinIconImage : public NuvexwinResources, public ::testing::WithParamInterface<int> {};

TEST_P(NuvexwinIconImage, IsA32BitImageWithAntialiasedAlphaThatWindowsLoads) {
    const int size = GetParam();
    // The group entry of this width gives the RT_ICON id, and the image is then checked against
    // its own entry.
    const auto entries = GroupEntries();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [size](const GroupEntry& e) { return e.width == size; });
    ASSERT_NE(entry, entries.end()) << "no image of " << size << " pixels in the group";

    std::vector<std::uint8_t> image = Resource(RT_ICON, entry->id);
    ASSERT_FALSE(image.empty()) << "icon image " << entry->id << " is missing";
    // The size the directory declares must match the resource actually stored.
    EXPECT_EQ(image.size(), entry->bytesInResource);

    // BITMAPINFOHEADER with the height of colour image plus mask, then BGRA rows, then the AND mask.
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    const auto header = ReadAt<BITMAPINFOHEADER>(image.data(), 0);
    EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header.biWidth, size);
    // The height counts the colour image and the AND mask stacked, so a 16-pixel image declares
    // 32.
    EXPECT_EQ(header.biHeight, 2 * size);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    const std::size_t pixels = static_cast<std::size_t>(size) * size;
    // Mask rows are one bit per pixel padded to whole 4-byte words: 16 pixels give 4 bytes and 40
    // pixels give ((40 + 31) / 32) × 4 = 8 bytes.
    const std::size_t maskStride = ((size + 31) / 32) * 4;
    // A 32-bit BI_RGB image has no colour table, so for 16 pixels the size is 40 + 256 × 4 + 4 ×
    // 16 = 1128 bytes.
    ASSERT_EQ(image.size(), header.biSize + pixels * 4 + maskStride * size);

    const std::uint8_t* colour = image.data() + header.biSize;
    const std::uint8_t* mask = colour + pixels * 4;
    std::size_t transparent = 0, opaque = 0, partial = 0, maskMismatches = 0;
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            // Byte 3 of each BGRA pixel is alpha; colour rows and mask rows share one row order,
            // so pairing them by row needs no flip.
            const std::uint8_t alpha = colour[(static_cast<std::size_t>(row) * size + column) * 4 + 3];
            (alpha == 0 ? transparent : alpha == 255 ? opaque : partial) += 1;
            // The leftmost pixel is the high bit: column 10 reads byte 1 of the row with mask 0x80
            // >> 2 = 0x20.
            const bool maskSet = (mask[row * maskStride + column / 8] & (0x80 >> (column % 8))) != 0;
            // A set AND bit marks a transparent pixel, so it must be set exactly where alpha is 0
            // and clear everywhere else.
            maskMismatches += maskSet != (alpha == 0) ? 1 : 0;
        }
    }
    EXPECT_GT(transparent, 0u) << "alpha is opaque everywhere";
    EXPECT_GT(opaque, 0u) << "alpha is transparent everywhere";
    EXPECT_GT(partial, 0u) << "edges are not anti-aliased";
    EXPECT_EQ(maskMismatches, 0u) << "the AND mask disagrees with the alpha channel";

    // Windows picks this very image when asked for this size, and can make an icon of it.
    EXPECT_EQ(::LookupIconIdFromDirectoryEx(GroupBytes().data(), TRUE, size, size, LR_DEFAULTCOLOR), entry->id);
    const HICON fromImage = ::CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                                       0x00030000, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(fromImage, nullptr) << ::GetLastError();
    ::DestroyIcon(fromImage);
    // Unlike LoadIconW, LoadImageW without LR_SHARED returns an icon of the requested size that
    // the caller owns, hence DestroyIcon at the end.
    const auto loaded = static_cast<HICON>(
        ::LoadImageW(module_, MAKEINTRESOURCEW(kAppIconResourceId), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(loaded, nullptr) << ::GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(loaded, &info));
    BITMAP bitmap{};
    EXPECT_EQ(::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap), static_cast<int>(sizeof bitmap));
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(loaded);
}

// Each size becomes its own test named Pixels16 up to Pixels256, so a failure names the size.
INSTANTIATE_TEST_SUITE_P(Sizes, NuvexwinIconImage, ::testing::ValuesIn(kIconSizes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Pixels" + std::to_string(info.param);
                         });

TEST_F(NuvexwinResources, Manifest_RequestsTheAsInvokerLevelWithoutUiAccess) {
    // The manifest is expected as RT_MANIFEST resource 1.
    const auto manifest = Resource(RT_MANIFEST, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    const std::string_view text(reinterpret_cast<const char*>(manifest.data()), manifest.size());
    const auto element = text.find("<requestedExecutionLevel");
    ASSERT_NE(element, std::string_view::npos) << text;
    // The slice runs from the element's start to the next '>', so the level and uiAccess
    // attributes only count when they are on requestedExecutionLevel itself.
    const std::string_view attributes = text.substr(element, text.find('>', element) - element);
    EXPECT_NE(attributes.find(R"(level="asInvoker")"), std::string_view::npos) << attributes;
    EXPECT_NE(attributes.find(R"(uiAccess="false")"), std::string_view::npos) << attributes;

    // The loader builds an activation context from it, with the same run level.
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    // The context is built from the file by path and resource id 1, as the loader reads it, not
    // from the bytes checked above.
    request.lpSource = kProgramPath.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    const HANDLE context = ::CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << ::GetLastError();
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    // With flags 0 and no sub-instance, the query fills the run level and uiAccess flag of the
    // whole context.
    EXPECT_TRUE(::QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &runLevel,
                               sizeof runLevel, nullptr))
        << ::GetLastError();
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel.UiAccess, 0u);
    ::ReleaseActCtx(context);
}

// Needs no fixture: the version API reads the file by path rather than through the loaded module.
TEST(NuvexwinVersion, VersionRecord_NamesTheProductAndTheProgram) {
    DWORD ignored = 0;
    // The size is 0 when the file has no version record, so the assertion also covers a missing
    // record.
    const DWORD size = ::GetFileVersionInfoSizeW(kProgramPath.c_str(), &ignored);
    ASSERT_NE(size, 0u) << ::GetLastError();
    std::vector<std::uint8_t> record(size);
    ASSERT_TRUE(::GetFileVersionInfoW(kProgramPath.c_str(), 0, size, record.data())) << ::GetLastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    // The root path "\\" yields the fixed-size VS_FIXEDFILEINFO part of the record.
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    // Each DWORD packs two 16-bit parts, high then low, so 0x00010000 and 0 together read as
    // version 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The strings live in the block named by the first language and code page.
    void* translation = nullptr;
    UINT translationLength = 0;
    ASSERT_TRUE(::VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &translation, &translationLength));
    // Each translation is two WORDs, language then code page, so at least 4 bytes means at least
    // one entry.
    ASSERT_GE(translationLength, 4u);
    const auto* languageAndCodePage = static_cast<const WORD*>(translation);
    wchar_t block[64];
    // The block name is both WORDs as four hex digits each; for example language 0x0409 with code
    // page 0x04b0 gives \StringFileInfo\040904b0\.
    std::swprintf(block, std::size(block), L"\\StringFileInfo\\%04x%04x\\", languageAndCodePage[0],
                  languageAndCodePage[1]);

    const struct {
        std::wstring name;
        std::wstring value;
    } expected[] = {
        {L"ProductName", L"Morvane VPN"},       {L"FileDescription", L"Morvane VPN"},
        {L"OriginalFilename", L"nuvexwin.exe"}, {L"InternalName", L"nuvexwin"},
        {L"CompanyName", L"Morvane"},
    };
    for (const auto& [name, value] : expected) {
        const std::wstring path = block + name;
        void* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueW(record.data(), path.c_str(), &text, &length)) << "missing " << path;
        // The value is read as a null-terminated string pointing into the record buffer, which
        // stays alive for the loop.
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), value) << path;
    }
}

}  // namespace
}  // namespace halvora::testing

// Every shipped binary tells Explorer's Details tab (and a driver asked for
// their version) the one version of the project.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsell_version.h"
#include "win32_test_support.h"

namespace {

using win32test::besideThisProgram;

// Keeps a file's whole version resource in memory and looks values up in it. load must return true
// before fixed or text is called, because both search block. The pointer from fixed points into
// block, so it lasts no longer than this object and does not survive another load.
struct VersionInfo {
    std::vector<unsigned char> block;

    bool load(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // The size query reports failure as 0 and leaves the reason in GetLastError, which the
        // test prints.
        if (size == 0)
            return false;
        block.resize(size);
        return GetFileVersionInfoW(path.c_str(), 0, size, block.data()) != 0;
    }
    const VS_FIXEDFILEINFO* fixed() {
        void* data = nullptr;
        UINT length = 0;
        // The root query yields the fixed, language-independent part. Here length counts bytes, so
        // a shorter value is refused before the cast.
        if (!VerQueryValueW(block.data(), L"\\", &data, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(data);
    }
    std::wstring text(const wchar_t* name) {
        void* data = nullptr;
        UINT length = 0;
        // The language and code page key must match the string table in the resource; a string
        // stored under another key counts as missing.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), query.c_str(), &data, &length) || length == 0)
            return L"<missing>";
        return std::wstring(static_cast<const wchar_t*>(data));
    }
};

// Widens one char at a time, which is right for ASCII text such as a version number.
std::wstring wide(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(VersionResource, TheDllAndEveryToolCarryTheProjectsVersion) {
    struct Case {
        const wchar_t* file;
        const wchar_t* originalName;
        DWORD fileType;
    } cases[] = {
        {L"Tamsell_Overlay.dll", L"Tamsell_Overlay.dll", VFT_DLL},
        {L"tools\\tamsell-publish.exe", L"tamsell-publish.exe", VFT_APP},
        {L"tools\\tamsell-telemetry.exe", L"tamsell-telemetry.exe", VFT_APP},
        {L"tools\\tamsell-inspect.exe", L"tamsell-inspect.exe", VFT_APP},
        {L"tools\\tamsell-doctor.exe", L"tamsell-doctor.exe", VFT_APP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        VersionInfo info;
        ASSERT_TRUE(info.load(besideThisProgram(c.file))) << GetLastError();
        const VS_FIXEDFILEINFO* fixed = info.fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Version 1.2.3 would be packed as 0x00010002 in the MS half and 0x00030000 in the LS
        // half.
        EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), unsigned(TAMSELL_VERSION_MAJOR));
        EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), unsigned(TAMSELL_VERSION_MINOR));
        EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), unsigned(TAMSELL_VERSION_PATCH));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, c.fileType);
        EXPECT_EQ(info.text(L"ProductName"), L"Tamsell Overlay");
        EXPECT_EQ(info.text(L"FileVersion"), wide(TAMSELL_VERSION));
        EXPECT_EQ(info.text(L"ProductVersion"), wide(TAMSELL_VERSION));
        EXPECT_EQ(info.text(L"OriginalFilename"), c.originalName);
        EXPECT_NE(info.text(L"LegalCopyright").find(L"the Tamsell Overlay authors"), std::wstring::npos);
        const std::wstring description = info.text(L"FileDescription");
        EXPECT_NE(description, L"<missing>");
        // rfind from position 0 can match at the start alone, so 0 means the text is a prefix.
        EXPECT_EQ(description.rfind(L"Tamsell Overlay", 0), 0u) << "description starts with the product";
    }
}

}  // namespace

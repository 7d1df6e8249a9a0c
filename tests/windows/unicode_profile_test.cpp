// A profile whose folder is named outside the ANSI code page (Cyrillic,
// Greek and CJK together, which no ANSI code page holds): the shell's
// Documents folder and %USERPROFILE% point into it, as for a user of that
// name. The ANSI calls would see question marks there and find no folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config/panel_config.h"
#include "layer/layer_state.h"
#include "log/layer_log.h"
#include "platform/loader_interface.h"
#include "platform/platform.h"
#include "win32_test_support.h"

namespace {

using win32test::besideThisProgram;

const wchar_t* const kUserName =
    L"\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u0395\u03bb\u03ad\u03bd\u03b7 \u6e2c\u8a66";
const wchar_t* const kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string utf8(const std::wstring& text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                        nullptr);
    return result;
}

// The file's bytes read with the wide calls, apart from the backend under test.
std::string wideFileBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                removeTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// Points the shell's Documents and %USERPROFILE% at a profile folder of that
// name for the test's life, and puts both back afterwards.
class UnicodeProfile : public ::testing::Test {
protected:
    std::wstring profile;
    std::wstring documents;
    HKEY shellFolders = nullptr;
    std::wstring previousPersonal;
    DWORD previousType = 0;
    bool hadPersonal = false;
    std::wstring previousProfileVariable;
    UserFolders previousFolders;

    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        profile = std::wstring(temp) + kUserName;
        documents = profile + L"\\Documents";
        removeTree(profile);
        ASSERT_TRUE(CreateDirectoryW(profile.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(documents.c_str(), nullptr));

        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  &shellFolders, nullptr),
                  ERROR_SUCCESS);
        wchar_t previous[1024] = {};
        DWORD size = sizeof(previous) - sizeof(wchar_t);
        hadPersonal = RegQueryValueExW(shellFolders, L"Personal", nullptr, &previousType,
                                       reinterpret_cast<BYTE*>(previous), &size) == ERROR_SUCCESS;
        previousPersonal = previous;
        ASSERT_EQ(RegSetValueExW(shellFolders, L"Personal", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(documents.c_str()),
                                 static_cast<DWORD>((documents.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        wchar_t variable[1024] = {};
        GetEnvironmentVariableW(L"USERPROFILE", variable, 1024);
        previousProfileVariable = variable;
        SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
        previousFolders = layerState.folders;
        layerState.folders = UserFolders{};
        // As the library's attach does it for the DLL's copy of this code.
        useLogFolders(layerState.folders);
    }

    void TearDown() override {
        layerState.folders = previousFolders;
        SetEnvironmentVariableW(L"USERPROFILE", previousProfileVariable.c_str());
        if (shellFolders != nullptr) {
            if (hadPersonal) {
                RegSetValueExW(shellFolders, L"Personal", 0, previousType,
                               reinterpret_cast<const BYTE*>(previousPersonal.c_str()),
                               static_cast<DWORD>((previousPersonal.size() + 1) * sizeof(wchar_t)));
            } else {
                RegDeleteValueW(shellFolders, L"Personal");
            }
            RegCloseKey(shellFolders);
        }
        removeTree(profile);
    }
};

TEST_F(UnicodeProfile, TheFoldersAreFoundAndItsFilesWrittenAndRead) {
    // No ANSI code page holds these names: the test shows nothing unless they are lost there.
    BOOL lost = FALSE;
    char ansi[256] = {};
    WideCharToMultiByte(CP_ACP, 0, kUserName, -1, ansi, sizeof ansi, nullptr, &lost);
    ASSERT_TRUE(lost) << "this code page holds the name: " << ansi;

    std::string found;
    ASSERT_TRUE(platform::documentsFolder(found));
    EXPECT_EQ(found, utf8(documents));
    std::string expanded;
    ASSERT_TRUE(platform::expandEnvironment("%USERPROFILE%\\Documents", expanded));
    EXPECT_EQ(expanded, utf8(documents));

    const std::string folder = found + "\\iRacing";
    platform::createFolder(folder);
    const std::string path = folder + "\\file.txt";
    ASSERT_TRUE(platform::appendFile(path, "one\r\n", 5));
    ASSERT_EQ(platform::replaceFile(path, "two\r\n", 5), platform::WriteResult::Ok);
    std::string contents;
    bool unreadable = true;
    ASSERT_TRUE(platform::readFile(path, contents, &unreadable));
    EXPECT_EQ(contents, "two\r\n");
    ASSERT_EQ(platform::rewriteFile(path, "three\r\n", 7), platform::WriteResult::Ok);
    EXPECT_EQ(wideFileBytes(documents + L"\\iRacing\\file.txt"), "three\r\n");
    EXPECT_FALSE(platform::readFile(folder + "\\missing.txt", contents, &unreadable));
    EXPECT_FALSE(unreadable);
}

// The layer's own code (linked into this program as into the DLL): the
// log's lines and a saved placement land in the profile's Documents and are
// read back at the next load.
TEST_F(UnicodeProfile, TheLogAndThePlacementLandInTheProfilesDocuments) {
    resolveUserFolders(/*createLogFolder=*/true);
    ASSERT_FALSE(layerState.folders.logPath.empty());
    logLine("prueba de perfil");
    PanelState panel;
    panel.scale = 1.5f;
    savePanelConfig(layerState.folders, panel, /*sessionLive=*/true);
    PanelState loaded;
    loadPanelConfig(layerState.folders, loaded);
    EXPECT_EQ(loaded.scale, 1.5f);

    const std::wstring overlayFolder = documents + L"\\iRacing\\TamsellOverlays";
    const std::string log = wideFileBytes(overlayFolder + L"\\tamsell.log");
    EXPECT_NE(log.find("] prueba de perfil\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] SAVE: configuracion guardada (modo world)\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] LOAD: config cargada (modo world)\r\n"), std::string::npos) << log;
    EXPECT_NE(wideFileBytes(overlayFolder + L"\\vr_panel_config.txt").find("\r\nscale=1.5\r\n"), std::string::npos);
}

// The DLL as the loader loads it: its banners in the profile's log.
TEST_F(UnicodeProfile, TheDllLogsIntoTheProfilesDocuments) {
    CreateDirectoryW((documents + L"\\iRacing").c_str(), nullptr);
    CreateDirectoryW((documents + L"\\iRacing\\TamsellOverlays").c_str(), nullptr);
    HMODULE dll = LoadLibraryW(besideThisProgram(L"Tamsell_Overlay.dll").c_str());
    ASSERT_NE(dll, nullptr);
    const auto negotiate = reinterpret_cast<PFN_xrNegotiateLoaderApiLayerInterface>(
        reinterpret_cast<void*>(GetProcAddress(dll, "xrNegotiateLoaderApiLayerInterface")));
    // A refused negotiation is still the loader's first call.
    if (negotiate != nullptr)
        negotiate(nullptr, nullptr, nullptr);
    FreeLibrary(dll);
    const std::string log = wideFileBytes(documents + L"\\iRacing\\TamsellOverlays\\tamsell.log");
    EXPECT_NE(log.find("] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n"), std::string::npos) << log;
}

}  // namespace

// The layer log on a real Windows file system, and the DLL's entry point
// loaded the way the OpenXR loader loads it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "layer/layer_state.h"
#include "log/layer_log.h"
#include "platform/loader_interface.h"
#include "platform/platform.h"
#include "tamsell_version.h"
#include "win32_test_support.h"

namespace {

// The date as Windows gives it, "yyyy-mm-dd".
std::string today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Ten characters and the terminator, as in "2031-04-09", so 11 of the 16 bytes are used.
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay));
    return text;
}

using win32test::besideThisProgram;
using win32test::fileBytes;

// Reads the log back as a list of messages. SetUp notes how long the file already is, so lines
// left by earlier tests or runs stay out of the comparison.
class Win32Log : public ::testing::Test {
protected:
    std::string logPath;
    // Byte offset where this test's lines begin. It is not moved after SetUp, so a second call of
    // newMessages returns the first call's messages again, followed by the later ones.
    std::size_t logStart = 0;

    void SetUp() override {
        std::string documents;
        ASSERT_TRUE(platform::documentsFolder(documents));
        // This program is not the simulator: the log only writes into a folder that exists.
        platform::createFolder(documents);
        // One level at a time, parent before child.
        platform::createFolder(documents + "\\iRacing");
        platform::createFolder(documents + "\\iRacing\\TamsellOverlays");
        logPath = documents + "\\iRacing\\TamsellOverlays\\tamsell.log";
        // For this program's own copy of the layer's code, as the library's
        // attach and the loader's first call do it.
        useLogFolders(layerState.folders);
        resolveUserFolders(false);
        const std::string before = fileBytes(logPath);
        // "<missing>" stands for a file that is not there. Without this check its nine characters
        // would count as nine bytes of old log, and the start of the first line would be skipped.
        logStart = before == "<missing>" ? 0 : before.size();
    }

    // The messages appended since SetUp; every line must be
    // "[hh:mm:ss.mmm] message" ended by CR LF.
    std::vector<std::string> newMessages() {
        const std::string bytes = fileBytes(logPath);
        std::vector<std::string> messages;
        // A file shorter than at SetUp would never enter the loop below and would pass for a log
        // with no new messages, so it is made a failure here.
        if (bytes == "<missing>" || bytes.size() < logStart) {
            ADD_FAILURE() << "log missing or shrunk: " << logPath;
            return messages;
        }
        std::size_t at = logStart;
        while (at < bytes.size()) {
            const std::size_t end = bytes.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "line without CR LF: " << bytes.substr(at);
                break;
            }
            const std::string line = bytes.substr(at, end - at);
            at = end + 2;
            // The length is tested first, so index 14 is in range. In "[12:34:56.789] hola" the
            // brackets are at 0 and 13, the colons at 3 and 6, the point at 9 and the space at 14,
            // which leaves the message from 15 on. The digits themselves are not checked.
            const bool stamped = line.size() >= 15 && line[0] == '[' && line[3] == ':' && line[6] == ':' &&
                                 line[9] == '.' && line[13] == ']' && line[14] == ' ';
            EXPECT_TRUE(stamped) << line;
            // Lines are cut only at CR LF, so an LF without its CR would remain inside one.
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            // An unstamped line is kept whole, so it also shows up in the caller's comparison.
            messages.push_back(stamped ? line.substr(15) : line);
        }
        return messages;
    }
};

TEST_F(Win32Log, LinesLandInTheProfilesDocumentsWithCrLf) {
    logLine("prueba uno");
    logLine("prueba dos");
    EXPECT_EQ(newMessages(), (std::vector<std::string>{"prueba uno", "prueba dos"}));
}

// Run under strace by tests/windows/flush_check.sh, which counts the fsyncs
// Wine makes of FlushFileBuffers: none for the log, at least one for a save.
class Win32Flush : public Win32Log {};

// The whole list is compared, so a lost, doubled or reordered line fails too.
TEST_F(Win32Flush, AHundredLogLinesAreHandedOverWithoutAFlush) {
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back("linea " + std::to_string(i));
        logLine(sent.back());
    }
    EXPECT_EQ(newMessages(), sent);
}

TEST_F(Win32Flush, ASaveFlushesItsTemporaryFile) {
    PanelState panel;
    panel.scale = 1.25f;
    savePanelConfig(layerState.folders, panel, /*sessionLive=*/true);
    EXPECT_EQ(newMessages(), std::vector<std::string>{"SAVE: configuracion guardada (modo world)"});
    // 11 is the length of "tamsell.log"; what remains is the folder with its trailing backslash.
    const std::string saved = fileBytes(logPath.substr(0, logPath.size() - 11) + "vr_panel_config.txt");
    // The CR LF on both sides ties the match to a whole line, so "scale=1.250" or a longer key
    // ending in "scale" would not do. 1.25 is exact in a float, which leaves no rounding to show
    // up in the text.
    EXPECT_NE(saved.find("\r\nscale=1.25\r\n"), std::string::npos) << saved;
}

TEST_F(Win32Log, LoadingAndUnloadingTheDllLogsItsBanners) {
    HMODULE dll = LoadLibraryW(besideThisProgram(L"Tamsell_Overlay.dll").c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    // Going through void* avoids the compiler warning about casting between unrelated function
    // types.
    const auto negotiate = reinterpret_cast<PFN_xrNegotiateLoaderApiLayerInterface>(
        reinterpret_cast<void*>(GetProcAddress(dll, "xrNegotiateLoaderApiLayerInterface")));
    ASSERT_NE(negotiate, nullptr);
    // Under the loader lock the folder is not asked for: the lines wait.
    EXPECT_TRUE(newMessages().empty());

    XrNegotiateLoaderInfo loaderInfo{};
    loaderInfo.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
    loaderInfo.structVersion = XR_LOADER_INFO_STRUCT_VERSION;
    loaderInfo.structSize = sizeof(loaderInfo);
    loaderInfo.minInterfaceVersion = 1;
    loaderInfo.maxInterfaceVersion = 1;
    // Interface version 1 only, with an API range from 1.0.0 to 1.1023.4095.
    loaderInfo.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
    loaderInfo.maxApiVersion = XR_MAKE_VERSION(1, 1023, 4095);
    XrNegotiateApiLayerRequest request{};
    request.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST;
    request.structVersion = XR_API_LAYER_INFO_STRUCT_VERSION;
    request.structSize = sizeof(request);
    EXPECT_EQ(negotiate(&loaderInfo, "XR_APILAYER_TAMSELL_overlay", &request), XR_SUCCESS);
    // Taken before FreeLibrary, since the unload banner would otherwise be a sixth line and break
    // the exact comparison below.
    const std::vector<std::string> attached = newMessages();
    // From here on the negotiate pointer refers to unloaded code and must not be called.
    ASSERT_TRUE(FreeLibrary(dll));
    const std::vector<std::string> all = newMessages();

    const std::vector<std::string> expectedAttach = {
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Version: " TAMSELL_VERSION,
        "Fecha: " + today(),
        "Proceso: " + platform::executablePath() + " | iRacing=NO",
        "xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)",
    };
    EXPECT_EQ(attached, expectedAttach);
    // back() on an empty vector is undefined, so the test has to stop here.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "=== Tamsell_Overlay.dll DESCARGANDOSE ===");
}

// Documents moved elsewhere (OneDrive, another drive), as the shell records
// it for the user. The layer must follow the shell, not the profile folder.
TEST(Win32Folders, TheDllLogsIntoDocumentsWhereTheShellSaysItIs) {
    win32test::ScratchFolder moved;
    const char* const key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY folders = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &folders, nullptr),
              ERROR_SUCCESS);
    char previous[1024] = {};
    // One byte is held back, so the zeroed buffer still ends in a NUL if the stored string has
    // none.
    DWORD previousSize = sizeof(previous) - 1;
    DWORD previousType = 0;
    const bool hadPrevious = RegQueryValueExA(folders, "Personal", nullptr, &previousType,
                                              reinterpret_cast<BYTE*>(previous), &previousSize) == ERROR_SUCCESS;
    // The size counts the terminating NUL, as the registry expects for string types.
    ASSERT_EQ(RegSetValueExA(folders, "Personal", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(moved.path.c_str()),
                             static_cast<DWORD>(moved.path.size() + 1)),
              ERROR_SUCCESS);

    std::string documents;
    // Asked in this process first: the DLL is loaded only if the answer is the moved folder, so it
    // does not write into the user's real Documents when the change is not taken up.
    const bool answered = platform::documentsFolder(documents);
    std::string profileDocuments;
    platform::expandEnvironment("%USERPROFILE%\\Documents", profileDocuments);
    const std::string movedLog = moved.path + "\\iRacing\\TamsellOverlays\\tamsell.log";
    const std::string profileLog = profileDocuments + "\\iRacing\\TamsellOverlays\\tamsell.log";
    // If there is no such log, both reads give "<missing>" and still compare equal.
    const std::string profileBefore = fileBytes(profileLog);
    bool shellFollowed = answered && win32test::equalsIgnoringCase(documents, moved.path);
    if (shellFollowed) {
        platform::createFolder(moved.path + "\\iRacing");
        platform::createFolder(moved.path + "\\iRacing\\TamsellOverlays");
        HMODULE dll = LoadLibraryW(besideThisProgram(L"Tamsell_Overlay.dll").c_str());
        // Not an ASSERT, which would return before the user's registry value is put back. The same
        // holds for everything between the change above and RegCloseKey.
        EXPECT_NE(dll, nullptr);
        if (dll != nullptr) {
            const auto negotiate = reinterpret_cast<PFN_xrNegotiateLoaderApiLayerInterface>(
                reinterpret_cast<void*>(GetProcAddress(dll, "xrNegotiateLoaderApiLayerInterface")));
            // A refused negotiation is still the loader's first call.
            if (negotiate != nullptr)
                negotiate(nullptr, nullptr, nullptr);
            // Unloaded while the folder is still redirected, so the unload banner belongs in the
            // moved log as well.
            FreeLibrary(dll);
        }
    }

    if (hadPrevious)
        RegSetValueExA(folders, "Personal", 0, previousType, reinterpret_cast<const BYTE*>(previous), previousSize);
    else
        RegDeleteValueA(folders, "Personal");
    RegCloseKey(folders);

    // The fatal check waits until the registry is restored.
    ASSERT_TRUE(shellFollowed) << "the shell did not take the moved folder: " << documents;
    const std::string log = fileBytes(movedLog);
    // The "] " in front and the CR LF behind require the banner to be the entire message after its
    // stamp.
    EXPECT_NE(log.find("] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n"), std::string::npos) << log;
    EXPECT_EQ(fileBytes(profileLog), profileBefore) << "nothing into the profile's own Documents";
}

}  // namespace

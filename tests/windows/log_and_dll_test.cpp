// The layer log on a real Windows file system, and the DLL's entry point
// loaded the way the OpenXR loader loads it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/layer_log.h"
#include "platform/platform.h"
#include "win32_test_support.h"
#include "tamsell_version.h"

namespace {

using win32test::besideThisProgram;
using win32test::fileBytes;

class Win32Log : public ::testing::Test {
protected:
    std::string logPath;
    std::size_t logStart = 0;

    void SetUp() override {
        std::string profile;
        ASSERT_TRUE(platform::expandEnvironment("%USERPROFILE%", profile));
        // The configuration side creates these folders; the log only writes into them.
        platform::createFolder(profile + "\\Documents");
        platform::createFolder(profile + "\\Documents\\iRacing");
        platform::createFolder(profile + "\\Documents\\iRacing\\TamsellOverlays");
        ASSERT_TRUE(platform::expandEnvironment(kLogPathTemplate, logPath));
        const std::string before = fileBytes(logPath);
        logStart = before == "<missing>" ? 0 : before.size();
    }

    // The messages appended since SetUp; every line must be
    // "[hh:mm:ss.mmm] message" ended by CR LF.
    std::vector<std::string> newMessages() {
        const std::string bytes = fileBytes(logPath);
        std::vector<std::string> messages;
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
            const bool stamped = line.size() >= 15 && line[0] == '[' && line[3] == ':' && line[6] == ':' &&
                                 line[9] == '.' && line[13] == ']' && line[14] == ' ';
            EXPECT_TRUE(stamped) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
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

TEST_F(Win32Log, LoadingAndUnloadingTheDllLogsItsBanners) {
    HMODULE dll = LoadLibraryW(besideThisProgram(L"Tamsell_Overlay.dll").c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, "xrNegotiateLoaderApiLayerInterface")), nullptr);
    const std::vector<std::string> attached = newMessages();
    ASSERT_TRUE(FreeLibrary(dll));
    const std::vector<std::string> all = newMessages();

    const std::vector<std::string> expectedAttach = {
        "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===",
        "Version: " TAMSELL_VERSION,
        "Proceso: " + platform::executablePath() + " | iRacing=NO",
    };
    EXPECT_EQ(attached, expectedAttach);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "=== Tamsell_Overlay.dll DESCARGANDOSE ===");
}

}  // namespace

// The companion link against a section whose security refuses the sim write
// access, as one created by an elevated app does, and against sections of
// each size: the real win32 backend under Wine, which enforces section
// security and refuses a view longer than its section.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "layer/layer_state.h"
#include "overlay/overlay.h"

namespace {

// A section named as the companion app's, whose security grants everyone
// `granted` only (nothing for 0).
HANDLE createAppSection(DWORD granted) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return nullptr;
    alignas(DWORD) unsigned char aclBytes[256] = {};
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR descriptor{};
    HANDLE section = nullptr;
    if (InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) &&
        (granted == 0 || AddAccessAllowedAce(acl, ACL_REVISION, granted, everyone)) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
        section = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                     static_cast<DWORD>(kAppViewSize), L"Local\\Tamsell_OverlayMem");
    }
    FreeSid(everyone);
    return section;
}

class Win32CompanionAccess : public ::testing::Test {
protected:
    void SetUp() override { resetLayerState(); }
    void TearDown() override {
        closeCompanionApp(layerState.panels[0].app);
        resetLayerState();
    }
};

TEST_F(Win32CompanionAccess, AnAppThatGrantsReadingOnlyIsConnectedReadOnly) {
    HANDLE creator = createAppSection(SECTION_QUERY | SECTION_MAP_READ);
    ASSERT_NE(creator, nullptr);
    auto* writer = static_cast<uint8_t*>(MapViewOfFile(creator, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(writer, nullptr);
    const uint32_t magic = kAppMagic;
    std::memcpy(writer, &magic, 4);

    connectCompanionApp(layerState.panels[0].app);
    const AppLink& app = layerState.panels[0].app;
    ASSERT_NE(app.section.handle, nullptr) << "read access is all the layer needs";
    ASSERT_NE(app.section.view, nullptr);
    EXPECT_TRUE(readAppHeader(app.section.view, kAppViewSize).magicOk);
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_NE(VirtualQuery(app.section.view, &region, sizeof region), 0u);
    EXPECT_EQ(region.Protect, static_cast<DWORD>(PAGE_READONLY)) << "mapped for reading only";

    closeCompanionApp(layerState.panels[0].app);
    UnmapViewOfFile(writer);
    CloseHandle(creator);
}

TEST_F(Win32CompanionAccess, AnAppThatGrantsNothingLeavesTheLinkClosed) {
    HANDLE creator = createAppSection(0);
    ASSERT_NE(creator, nullptr);
    connectCompanionApp(layerState.panels[0].app);
    EXPECT_EQ(layerState.panels[0].app.section.handle, nullptr);
    EXPECT_EQ(layerState.panels[0].app.section.view, nullptr);
    EXPECT_TRUE(layerState.panels[0].app.deniedReported) << "told apart from an app that is not running";
    CloseHandle(creator);

    closeCompanionApp(layerState.panels[0].app);
    connectCompanionApp(layerState.panels[0].app);
    EXPECT_FALSE(layerState.panels[0].app.deniedReported) << "absent, not refused";
}

// The view the layer gets of an app's section of `bytes` bytes (default
// security, as an app makes it); 0 when it is not mapped.
std::size_t viewOfASectionOf(std::size_t bytes) {
    HANDLE creator = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes),
                                        L"Local\\Tamsell_OverlayMem");
    if (creator == nullptr)
        return 0;
    resetLayerState();
    connectCompanionApp(layerState.panels[0].app);
    const std::size_t mapped =
        layerState.panels[0].app.section.view != nullptr ? layerState.panels[0].app.section.size : 0;
    closeCompanionApp(layerState.panels[0].app);
    CloseHandle(creator);
    return mapped;
}

TEST_F(Win32CompanionAccess, TheLargeSectionIsMappedWholeAndASmallerOneAtTheFirstSize) {
    EXPECT_EQ(viewOfASectionOf(kAppLargeViewSize), kAppLargeViewSize);
    EXPECT_EQ(viewOfASectionOf(64u << 20), kAppLargeViewSize) << "never more than the large view";
    EXPECT_EQ(viewOfASectionOf(kAppLargeViewSize - 4096), kAppViewSize) << "a page short: the first size";
    EXPECT_EQ(viewOfASectionOf(TAMSELL_OVERLAY_SECTION_BYTES), kAppViewSize);
    EXPECT_EQ(viewOfASectionOf(kAppViewSize - 4096), 0u) << "too small for either view";
}

}  // namespace

// The mode a driver left in the configuration file is the one whose pattern
// the panel shows from the first frame of the next run.
#include <filesystem>
#include <fstream>

#include "overlay_fixture.h"

namespace {

class RestoredModeTest : public OverlayFixture {
protected:
    void writeConfig(const char* text) {
        std::filesystem::create_directories(std::filesystem::path(harness.configPath()).parent_path());
        std::ofstream(harness.configPath(), std::ios::binary) << text;
    }
    const uint8_t* centrePixel() const { return layerState.panels[0].image.pixels.data() + (225u * 800u + 400u) * 4u; }
};

TEST_F(RestoredModeTest, ACarModeFromTheFilePaintsTheGreenPatternAtSetup) {
    writeConfig(
        "mode=car\nscale=1.25\npx=0.1\npy=-0.2\npz=-0.6\nqx=0\nqy=0\nqz=0\nqw=1\n"
        "car_px=0.05\ncar_py=0.3\ncar_pz=-0.7\ncar_qx=0\ncar_qy=0\ncar_qz=0\ncar_qw=1\n");
    layerState.panels[0].placement.mode = PanelMode::World;
    setup();
    ASSERT_TRUE(layerState.overlayReady);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Car);
    ASSERT_EQ(layerState.panels[0].image.pixels.size(), 800u * 450u * 4u);
    const uint8_t* centre = centrePixel();
    EXPECT_EQ(centre[0], 0x40);
    EXPECT_EQ(centre[1], 0xF0);
    EXPECT_EQ(centre[2], 0x20) << "car mode paints the green interior";
}

}  // namespace

/*
 * Checks two default values that a reset of the layer state restores.
 */
#include <gtest/gtest.h>

#include "layer/layer_state.h"

TEST(LayerStateTest, StartsWithDocumentedDefaults) {
    resetLayerState();
    EXPECT_EQ(layerState.overlay.panelWidth, 800u);
    EXPECT_EQ(layerState.app.lastFrameSeq, 0xFFFFFFFFu);
}

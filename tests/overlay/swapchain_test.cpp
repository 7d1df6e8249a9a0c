// The quad swapchain against the fake runtime, and the upload of the picture
// into its images through the fake device.
#include <functional>

#include "overlay_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Textures = std::vector<FakeTexture*>;
using Counts = std::vector<uint32_t>;
using Versions = std::vector<uint64_t>;

// These cases call createQuadSwapchain directly, without setup(), so the log holds only its lines.
// The fake keeps every swapchain in creation order and marks destroyed ones instead of removing
// them, which is why indices into runtime().swapchains stay valid.
class SwapchainTest : public OverlayFixture {};

TEST_F(SwapchainTest, CreateInfoIsTheFixedQuadDescription) {
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));
    ASSERT_EQ(runtime().swapchains.size(), 1u);
    const XrSwapchainCreateInfo& info = runtime().swapchains[0].createInfo;
    EXPECT_EQ(info.type, XR_TYPE_SWAPCHAIN_CREATE_INFO);
    EXPECT_EQ(info.next, nullptr);
    EXPECT_EQ(info.createFlags, 0u);
    // 0x21 combines OpenXR's colour attachment bit (0x1) and sampled bit (0x20).
    EXPECT_EQ(info.usageFlags, 0x21u);
    EXPECT_EQ(info.format, 87);
    EXPECT_EQ(info.sampleCount, 1u);
    EXPECT_EQ(info.width, 800u);
    EXPECT_EQ(info.height, 450u);
    EXPECT_EQ(info.faceCount, 1u);
    EXPECT_EQ(info.arraySize, 1u);
    EXPECT_EQ(info.mipCount, 1u);
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, runtime().swapchains[0].handle);
    EXPECT_EQ(log(), Lines{"Swapchain del quad -> 800x450 (3 imagenes)."});
}

// Two rules shape a request: each side is held between 128 and 1024, and an odd side goes up to
// the next even number. So 64 becomes 128, 449 becomes 450, 801 becomes 802 and 5000 becomes 1024.
TEST_F(SwapchainTest, RequestsAreClampedBeforeCreation) {
    const struct {
        uint32_t requestedWidth, requestedHeight, width, height;
        const char* line;
    } cases[] = {
        {64, 64, 128, 128, "Swapchain del quad -> 128x128 (3 imagenes)."},
        {1025, 449, 1024, 450, "Swapchain del quad -> 1024x450 (3 imagenes)."},
        {801, 451, 802, 452, "Swapchain del quad -> 802x452 (3 imagenes)."},
        {5000, 5000, 1024, 1024, "Swapchain del quad -> 1024x1024 (3 imagenes)."},
    };
    // All cases run on the same panel, so every pass replaces the swapchain of the pass before.
    // Hence back() for the newest one and logSince() for the lines of this pass.
    for (const auto& c : cases) {
        const std::size_t logged = log().size();
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image,
                                        c.requestedWidth, c.requestedHeight,
                                        patternLook(layerState, layerState.panels[0])));
        const XrSwapchainCreateInfo& info = runtime().swapchains.back().createInfo;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(layerState.panels[0].overlay.panelWidth, c.width);
        EXPECT_EQ(layerState.panels[0].overlay.panelHeight, c.height);
        // The picture is repainted at the clamped size, not the requested one: 801x451 gives 802 x
        // 452 x 4 = 1,450,016 bytes. Widening to size_t first keeps the product out of 32-bit
        // arithmetic.
        EXPECT_EQ(layerState.panels[0].image.pixels.size(), std::size_t{c.width} * c.height * 4);
        EXPECT_EQ(logSince(logged), Lines{c.line});
    }
}

// A creation moves the handles along one place: the current one becomes previous, previous becomes
// oldest, and the one that was oldest is destroyed. With three places, the fourth creation is the
// first that has something to destroy.
TEST_F(SwapchainTest, ThreeGenerationsLiveAndTheFourthCreationDestroysTheFirst) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800,
                                        450, patternLook(layerState, layerState.panels[0])));
    EXPECT_EQ(runtime().count("xrDestroySwapchain"), 0);
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));

    const auto& created = runtime().swapchains;
    ASSERT_EQ(created.size(), 4u);
    EXPECT_TRUE(created[0].destroyed);
    EXPECT_FALSE(created[1].destroyed);
    EXPECT_FALSE(created[2].destroyed);
    EXPECT_FALSE(created[3].destroyed);
    EXPECT_EQ(runtime().count("xrDestroySwapchain"), 1);
    // After four creations the three places hold numbers 3, 2 and 1 counted from zero, newest
    // first, and number 0 is gone.
    EXPECT_EQ(layerState.panels[0].overlay.swapchain, created[3].handle);
    EXPECT_EQ(layerState.panels[0].overlay.previousSwapchain, created[2].handle);
    EXPECT_EQ(layerState.panels[0].overlay.oldestSwapchain, created[1].handle);
}

TEST_F(SwapchainTest, ARefusedRequestChangesNothingAndNamesTheClampedSize) {
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));
    OverlaySession& overlay = layerState.panels[0].overlay;
    // A successful creation sets this flag, so it is cleared here to make a wrongly applied
    // refusal visible.
    overlay.transitionFrame = false;
    // A byte written by hand, so the saved copy is no longer simply what createQuadSwapchain
    // painted.
    layerState.panels[0].image.pixels[0] = 0x42;
    // These copies are what each refusal is compared with: the handle, the whole picture, its
    // version and the first texture pointer.
    const XrSwapchain before = overlay.swapchain;
    const std::vector<uint8_t> pixels = layerState.panels[0].image.pixels;
    const uint64_t version = layerState.panels[0].image.version;
    ID3D11Texture2D* firstTexture = overlay.swapchainImages[0].texture;

    // Two forms of refusal: an error code, and a success code that comes with a null handle. The
    // second must not be adopted either, and its message shows result 0.
    const struct {
        XrResult forced;
        bool nullHandle;
        const char* line;
    } cases[] = {
        {XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED, false,
         "ERROR: swapchain 802x1024 rechazada (-26). Se conserva la actual."},
        {XR_SUCCESS, true, "ERROR: swapchain 802x1024 rechazada (0). Se conserva la actual."},
    };
    for (const auto& c : cases) {
        // Both settings are written on every pass, so the second case lifts the error forced by
        // the first and fails through the null handle alone.
        runtime().results["xrCreateSwapchain"] = c.forced;
        runtime().nullSwapchainHandle = c.nullHandle;
        const std::size_t logged = log().size();
        // The request of 801x3000 is clamped to 802x1024 before the runtime sees it, and that is
        // the size the message names.
        EXPECT_FALSE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 801,
                                         3000, patternLook(layerState, layerState.panels[0])));
        EXPECT_EQ(logSince(logged), Lines{c.line});
        EXPECT_EQ(overlay.swapchain, before);
        // Still null, because the handles may move along only once the new swapchain is known to
        // be good.
        EXPECT_EQ(overlay.previousSwapchain, XR_NULL_HANDLE);
        EXPECT_EQ(overlay.panelWidth, 800u);
        EXPECT_EQ(overlay.panelHeight, 450u);
        ASSERT_EQ(overlay.swapchainImages.size(), 3u);
        EXPECT_EQ(overlay.swapchainImages[0].texture, firstTexture);
        EXPECT_EQ(layerState.panels[0].image.pixels, pixels);
        EXPECT_EQ(layerState.panels[0].image.version, version);
        EXPECT_FALSE(overlay.transitionFrame);
    }
    EXPECT_EQ(runtime().count("xrDestroySwapchain"), 0);
}

// The function reports this by its return value alone. In a full run the message about the missing
// entry point comes from setup, as the NoCreateSwapchain case shows.
TEST_F(SwapchainTest, WithoutTheCreateEntryPointNothingHappensSilently) {
    layerState.next.xrCreateSwapchain = nullptr;
    EXPECT_FALSE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800,
                                     450, patternLook(layerState, layerState.panels[0])));
    EXPECT_TRUE(runtime().swapchains.empty());
    EXPECT_TRUE(log().empty());
    // No picture either: the pattern must not be painted before a swapchain exists to show it.
    EXPECT_TRUE(layerState.panels[0].image.pixels.empty());
}

TEST_F(SwapchainTest, SuccessSetsTheTransitionFramePendingUploadAndDropsAHeldImage) {
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));
    OverlaySession& overlay = layerState.panels[0].overlay;
    // Each piece of state is put at the opposite of what a creation must leave, so that every
    // check below sees a real change.
    overlay.transitionFrame = false;
    layerState.panels[0].image.uploadPending = false;
    // A held index refers to the images of the swapchain being replaced. Carried over, it would
    // name an image of the new swapchain that was never acquired.
    overlay.imageHeld = true;
    overlay.heldImageIndex = 2;
    const uint64_t version = layerState.panels[0].image.version;

    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 700, 400,
                                    patternLook(layerState, layerState.panels[0])));
    EXPECT_TRUE(overlay.transitionFrame);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    // The version has to grow, not just differ: uploads decide by version whether an image is out
    // of date.
    EXPECT_GT(layerState.panels[0].image.version, version);
    EXPECT_FALSE(overlay.imageHeld);
    // The new picture is the test pattern at the new size.
    const uint8_t* centre = layerState.panels[0].image.pixels.data() + (200u * 700u + 350u) * 4u;
    // In B, G, R order this is yellow, the interior with neither edit mode nor car mode on. Those
    // paint it orange and green.
    EXPECT_EQ(centre[0], 0x10);
    EXPECT_EQ(centre[1], 0xE0);
    EXPECT_EQ(centre[2], 0xF0);
}

TEST_F(SwapchainTest, ImagesAreRecordedWithTwoEnumerationsInTheRuntimesOrder) {
    // Set before the creation and different from the usual three, so that a fixed image count in
    // the layer would be noticed.
    runtime().imageCount = 4;
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));
    // OpenXR's two-call pattern: capacity 0 asks for the number of images, and the second call
    // passes room for the four reported.
    EXPECT_EQ(runtime().enumerateCapacities, (Counts{0, 4}));
    const FakeSwapchain& fake = currentFakeSwapchain();
    const OverlaySession& overlay = layerState.panels[0].overlay;
    ASSERT_EQ(overlay.swapchainImages.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(overlay.swapchainImages[i].type, XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR);
        EXPECT_EQ(overlay.swapchainImages[i].next, nullptr);
        // Order matters because the index the runtime gives on acquiring an image is used directly
        // in this list.
        EXPECT_EQ(overlay.swapchainImages[i].texture, fake.textures[i]);
    }
    // Version 0 marks an image that has not received any picture yet.
    EXPECT_EQ(overlay.imageVersions, (Versions{0, 0, 0, 0}));
    EXPECT_EQ(log(), Lines{"Swapchain del quad -> 800x450 (4 imagenes)."});
}

TEST_F(SwapchainTest, ASwapchainWhoseImagesCannotBeListedIsStillAdopted) {
    const struct {
        bool missing;
        XrResult forced;
    } cases[] = {{true, XR_SUCCESS}, {false, XR_ERROR_RUNTIME_FAILURE}};
    for (const auto& c : cases) {
        // The fake starts afresh for each case. The entry points must then be resolved again,
        // after missing is filled, because the layer calls the pointers it resolved earlier.
        resetFakeRuntime();
        if (c.missing)
            runtime().missing.insert("xrEnumerateSwapchainImages");
        if (c.forced != XR_SUCCESS)
            runtime().results["xrEnumerateSwapchainImages"] = c.forced;
        resolveSessionFunctions();
        // Stale entries are planted so that the empty list below proves the creation cleared it.
        // Left in place, they would be taken for images of the new swapchain.
        layerState.panels[0].overlay.swapchainImages.resize(3);
        const std::size_t logged = log().size();
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800,
                                        450, patternLook(layerState, layerState.panels[0])));
        EXPECT_EQ(layerState.panels[0].overlay.swapchain, runtime().swapchains.back().handle);
        EXPECT_TRUE(layerState.panels[0].overlay.swapchainImages.empty());
        EXPECT_TRUE(layerState.panels[0].overlay.imageVersions.empty());
        EXPECT_EQ(logSince(logged), Lines{"Swapchain del quad -> 800x450 (0 imagenes)."});
        // Nothing to copy into; the picture stays pending.
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 0);
        EXPECT_TRUE(context().updates.empty());
        EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    }
}

// ---- Upload ----------------------------------------------------------------

class UploadTest : public OverlayFixture {
protected:
    // Since setup() is not run here, the device is assigned by hand; without it an upload copies
    // nothing. Each test then starts with a three-image swapchain and a pattern that no image has
    // received.
    void SetUp() override {
        OverlayFixture::SetUp();
        layerState.panels[0].overlay.device = &harness.device;
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800,
                                        450, patternLook(layerState, layerState.panels[0])));
    }
};

TEST_F(UploadTest, CopiesTheWholePictureIntoTheAcquiredTexture) {
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 1);
    ASSERT_EQ(context().updates.size(), 1u);
    const UpdateRecord& update = context().updates[0];
    const FakeSwapchain& fake = currentFakeSwapchain();
    EXPECT_EQ(update.texture, fake.textures[1]);
    EXPECT_EQ(update.subresource, 0u);
    // No box means the whole subresource is replaced. The row pitch is 800 x 4 = 3200 bytes, with
    // no padding between rows.
    EXPECT_FALSE(update.hadBox);
    EXPECT_EQ(update.rowPitch, 3200u);
    EXPECT_EQ(update.depthPitch, 0u);
    EXPECT_EQ(update.bytes, layerState.panels[0].image.pixels);
    EXPECT_EQ(fake.textures[1]->contents, layerState.panels[0].image.pixels);
    // Taken for the upload and released right after it.
    EXPECT_EQ(harness.device.immediateContextCalls, 1);
    // GetImmediateContext hands out a reference that the caller must release, so a count back at 1
    // shows that the upload gave it back.
    EXPECT_EQ(context().refs, 1u);
    EXPECT_EQ(harness.device.refs, 1u);
}

// A skipped upload must not mark the image as current or clear uploadPending. If it did, the
// picture would be lost for good, since an unchanged version is not copied again.
TEST_F(UploadTest, AnImageThatDoesNotQualifyKeepsThePictureForALaterOne) {
    OverlaySession& overlay = layerState.panels[0].overlay;
    const struct {
        const char* name;
        uint32_t index;
        // std::function, because these lambdas capture the fixture and the overlay reference. The
        // null texture case restores nothing and retries with image 1, which still has its
        // texture.
        std::function<void()> spoil, restore;
        uint32_t laterIndex;
    } cases[] = {
        {"index past the images", 3, [] {}, [] {}, 0},
        {"no context", 0, [&] { harness.device.giveContext = false; }, [&] { harness.device.giveContext = true; }, 0},
        {"no device", 0, [&] { overlay.device = nullptr; }, [&] { overlay.device = &harness.device; }, 0},
        {"null texture", 0, [&] { overlay.swapchainImages[0].texture = nullptr; }, [] {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new swapchain per case puts all image versions back to 0, so an earlier case's
        // successful upload cannot make this one look up to date.
        ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800,
                                        450, patternLook(layerState, layerState.panels[0])));
        context().updates.clear();
        c.spoil();
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, c.index);
        EXPECT_TRUE(context().updates.empty());
        EXPECT_TRUE(layerState.panels[0].image.uploadPending);
        c.restore();
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, c.laterIndex);
        ASSERT_EQ(context().updates.size(), 1u);
        EXPECT_EQ(context().updates[0].texture, currentFakeSwapchain().textures[c.laterIndex]);
    }
}

// An image is copied into only when its recorded version is behind the picture's. Of the seven
// calls in order, the first, second and fourth find a stale image; the other four do nothing.
TEST_F(UploadTest, EachImageGetsEveryChangeExactlyOnce) {
    // Acquisition order as a runtime may hand images out, repeats included.
    const uint32_t order[] = {0, 1, 0, 2, 1, 2, 0};
    std::vector<FakeTexture*> written;
    for (uint32_t index : order) {
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, index);
        // Records a texture only when the number of updates grew, so calls that copied nothing
        // leave no entry and a double copy would show up as a repeat.
        if (written.size() < context().updates.size())
            written.push_back(context().updates.back().texture);
    }
    const FakeSwapchain& fake = currentFakeSwapchain();
    EXPECT_EQ(written, (Textures{fake.textures[0], fake.textures[1], fake.textures[2]}));
    EXPECT_FALSE(layerState.panels[0].image.uploadPending);
    for (const FakeTexture* texture : fake.textures)
        EXPECT_EQ(texture->contents, layerState.panels[0].image.pixels);

    // An unchanged picture is never uploaded again.
    for (int frame = 0; frame < 30; ++frame)
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, frame % 3);
    EXPECT_EQ(context().updates.size(), 3u);

    // A change reaches every image once more.
    paintTestPattern(layerState.panels[0].image, layerState.panels[0].overlay, {true, false});
    // Repainting raised the picture's version, so the three images are behind again and the same
    // seven calls add three copies, for a total of six.
    for (uint32_t index : order)
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, index);
    EXPECT_EQ(context().updates.size(), 6u);
    for (const FakeTexture* texture : fake.textures)
        EXPECT_EQ(texture->contents, layerState.panels[0].image.pixels);
}

// The images are served in the order 0, 2, 1, so the flag cannot depend on the highest index
// coming last. It falls only when no image is behind the picture any more.
TEST_F(UploadTest, PendingStaysSetUntilTheLastImageIsCurrent) {
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 0);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 2);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 1);
    EXPECT_FALSE(layerState.panels[0].image.uploadPending);
}

TEST_F(UploadTest, ARecreatedSwapchainStartsWithNoImageCurrent) {
    for (uint32_t index = 0; index < 3; ++index)
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, index);
    ASSERT_EQ(context().updates.size(), 3u);
    ASSERT_TRUE(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                                    patternLook(layerState, layerState.panels[0])));
    // The size has not changed, but the textures are new and hold nothing yet, so what the old
    // images had received must not count for them.
    EXPECT_EQ(layerState.panels[0].overlay.imageVersions, (Versions{0, 0, 0}));
    for (uint32_t index = 0; index < 3; ++index)
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, index);
    ASSERT_EQ(context().updates.size(), 6u);
    const FakeSwapchain& fake = currentFakeSwapchain();
    // The first three updates belong to the old swapchain, hence the offset of 3.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(context().updates[3 + i].texture, fake.textures[i]);
}

TEST_F(UploadTest, AnEmptyPictureIsNeverUploaded) {
    // Device, images and versions would all allow this upload, so the empty pixel buffer is the
    // only thing that stops it.
    layerState.panels[0].image.pixels.clear();
    uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, 0);
    EXPECT_TRUE(context().updates.empty());
}

}  // namespace

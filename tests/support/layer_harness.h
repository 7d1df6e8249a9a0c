// Drives the layer the way the loader and the simulator do: process attach,
// negotiation through the export, instance creation through
// layerCreateApiLayerInstance with the fake next layer, a session with the
// fake device, and frames.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fake_runtime.h"

struct LayerHarness {
    // What the loader got from the negotiation.
    PFN_xrGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_xrCreateApiLayerInstance createApiLayerInstance = nullptr;
    FakeDevice device;
    XrInstance instance = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;

    // Fresh simulated machine (hostctl::reset), fresh LayerState, fresh fake
    // runtime; the executable path decides the process gate. Creates the
    // Documents\iRacing\TamsellOverlays folder when `logFolder` is set so
    // that the log can be written from the start, and lets the layer find
    // its folders as the loader's first call would, for tests that drive a
    // subsystem directly. attach() starts a fresh load with nothing known.
    explicit LayerHarness(const std::string& executablePath = "C:\\Program Files\\iRacing\\iRacingSim64DX11.exe",
                          bool logFolder = true);
    ~LayerHarness();

    // layerProcessAttach and layerProcessDetach, under the simulated loader lock.
    void attach();
    void detach(bool processTerminating = false);
    XrResult negotiate();
    // Forgets the folders found and finds them again from the simulated
    // machine's present settings, as a fresh load's first loader call would.
    void locateFolders(bool createLogFolder = false);
    XrResult createInstance();
    // The same with the application's own create info, handed on as given.
    XrResult createInstance(const XrInstanceCreateInfo& info);
    // Looks up `name` through the negotiated xrGetInstanceProcAddr.
    PFN_xrVoidFunction lookup(const char* name, XrInstance forInstance = XR_NULL_HANDLE);
    // attach + negotiate + createInstance.
    void start();
    // xrCreateSession through the layer with a D3D11 binding to `device`.
    XrResult createSession();
    XrResult createSession(const XrSessionCreateInfo& info);
    XrResult destroySession();
    // With the host's disk held and writes waiting on it: ends the session on
    // a thread of its own and says whether the teardown was still waiting,
    // no swapchain destroyed, some 50 ms later; then lets the writes go and
    // waits for the teardown to finish.
    bool teardownWaitsForHeldWrites();
    XrResult waitFrame();
    // xrEndFrame with `layerCount` application projection layers.
    XrResult endFrame(uint32_t layerCount = 1);
    XrResult endFrame(const XrFrameEndInfo* info);
    // start + createSession.
    void startSession();
    // Ctrl+Shift+letter in one frame, the letter let go in the next, then
    // every key let go in a third: a shortcut as a driver presses it.
    void pressShortcut(int letter);
    // Sets overlayEnabled directly and resets the counters as Ctrl+Shift+V does.
    void switchOn();

    // Saves run on the pool's threads: what a test reads of the log and the
    // configuration file, and each frame, first wait until none is under
    // way, unless the test holds the writes back (hostctl::holdWrites).
    static void settleSaves();

    // The log file's lines (without CR LF), from line `from` on (see logMark).
    std::vector<std::string> logLines(std::size_t from = 0) const;
    // The messages only (the "[hh:mm:ss.mmm] " prefix removed).
    std::vector<std::string> logMessages(std::size_t from = 0) const;
    // The number of lines the log holds now, for logLines(from).
    std::size_t logMark() const;
    // The log file's bytes as they are on disk ("" when it does not exist).
    std::string logBytes() const;
    std::string logPath() const;
    std::string configPath() const;  // host path of vr_panel_config.txt

    // The application's layers of the last endFrame(layerCount): the first 16
    // here, more in `moreLayers`.
    XrCompositionLayerProjection appLayers[16]{};
    std::vector<XrCompositionLayerProjection> moreLayers;
    // displayTime of the frames the harness builds.
    XrTime displayTime = 1000;
};

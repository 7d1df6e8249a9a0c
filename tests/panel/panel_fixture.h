// Shared equipment of the panel tests: a fresh simulated machine and layer
// state, the log's messages, a head pose for xrLocateSpace and a telemetry
// view holding the driver's head position.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layer/layer_state.h"

// What the stand-in xrLocateSpace answers and what it was asked.
struct LocateStandIn {
    XrPosef headPose{{0, 0, 0, 1}, {0, 0, 0}};
    XrSpaceLocationFlags flags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    XrResult result = XR_SUCCESS;
    int calls = 0;
    XrSpace space = XR_NULL_HANDLE;
    XrSpace baseSpace = XR_NULL_HANDLE;
    XrTime time = 0;
    XrSpaceLocation received{};  // the location as it came in
};
LocateStandIn& locateStandIn();

// A telemetry view laid out as iRacing's: one value buffer holding the three
// DriverHeadPos floats. The link in layerState points into it.
struct TelemetryStandIn {
    std::vector<uint8_t> view;
    void install(float x, float y, float z);
    void setHead(float x, float y, float z);
};

inline const XrSpace kViewSpace = reinterpret_cast<XrSpace>(0x5101);
inline const XrSpace kLocalSpace = reinterpret_cast<XrSpace>(0x5102);
inline constexpr XrTime kDisplayTime = 123456789;

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Spaces, the xrLocateSpace stand-in and a predicted display time:
    // everything a car pose needs but the telemetry.
    void installHeadTracking(const XrPosef& headPose);
    // Head tracking and telemetry together.
    void installCar(const XrPosef& headPose, float headX, float headY, float headZ);

    std::vector<std::string> logMessages() const;
    // Messages written since the last call of markLog().
    std::vector<std::string> newLogMessages() const;
    void markLog() { logMark_ = logMessages().size(); }
    std::string configFileBytes() const;
    bool configFileExists() const;
    // The interior colour of the test pattern as (blue, green, red).
    std::vector<uint8_t> patternInterior() const;

    TelemetryStandIn telemetry;

private:
    std::size_t logMark_ = 0;
};

// Float equality that also tells -0 from +0 apart and matches NaNs.
bool sameBits(float a, float b);
bool samePose(const XrPosef& a, const XrPosef& b);
bool samePanel(const PanelState& a, const PanelState& b);

XrQuaternionf axisAngle(double ax, double ay, double az, double degrees);
XrPosef makePose(const XrQuaternionf& q, float x, float y, float z);

::testing::AssertionResult vecNear(const XrVector3f& actual, const XrVector3f& expected, double tolerance);
::testing::AssertionResult quatNear(const XrQuaternionf& actual, const XrQuaternionf& expected, double tolerance);
::testing::AssertionResult poseNear(const XrPosef& actual, const XrPosef& expected, double tolerance);

inline const std::vector<uint8_t> kGreen{0x40, 0xF0, 0x20};
inline const std::vector<uint8_t> kOrange{0x10, 0x80, 0xF0};
inline const std::vector<uint8_t> kYellow{0x10, 0xE0, 0xF0};

// What the Status page says: the layer's log read back (the last run in
// iRacing's process), with a sentence in plain English beside each of the
// layer's own lines.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

namespace app {

struct LogStatus {
    bool found = false;    // a run of the layer in iRacing
    bool running = false;  // that run has not logged its unload (or ended without it)
    std::string started;   // the banner's time stamp
    std::string version;
    std::string runtime;
    std::string format;
    bool formatRefused = false;     // the runtime offered no format the panel takes
    std::optional<bool> overlayOn;  // the last TOGGLE of the run
    std::array<bool, kPanelCount> connected{};
    std::array<std::optional<bool>, kPanelCount> hidden{};
    std::vector<std::string> problems;  // the run's last AVISO and ERROR lines, as logged
    int laterOtherRuns = 0;             // other programs that loaded the layer since
};

inline constexpr std::size_t kStatusProblemLines = 6;

LogStatus readLogStatus(const char* data, std::size_t size);

struct StatusLine {
    std::string english;  // for the driver
    std::string logged;   // the layer's own words, or empty
};

std::vector<StatusLine> describeStatus(const LogStatus& status);

}  // namespace app

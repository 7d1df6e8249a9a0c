// A panel row's state in words, from what its publisher last did.
#pragma once

#include <cstdint>
#include <string>

namespace app {

struct PublisherReport {
    enum class State {
        Off,         // source none
        Paused,      // "Pause all"
        Waiting,     // the chosen window is not there (yet)
        Closed,      // the window it mirrored closed; waiting for it again
        Minimised,   // the last picture stays
        Publishing,  // pictures reach the section
        Failed,      // the picture file cannot be read, or the section not made
    } state = State::Off;
    std::uint32_t width = 0;  // the picture published
    std::uint32_t height = 0;
    double fps = 0;      // pictures per second, measured
    std::string detail;  // the window's title, or why it failed
};

// "Publishing 800 x 450 at 30 fps", "Waiting for its window (Crew chat)", ...
std::string panelStateWords(const PublisherReport& report);

}  // namespace app

/*
 * Turns a publisher's report into one line of text: the state picks the wording, and a detail,
 * where there is one, follows in brackets.
 */
#include "panel_state.h"

#include <cstdio>

namespace app {

std::string panelStateWords(const PublisherReport& report) {
    auto withDetail = [&](std::string text) {
        return report.detail.empty() ? text : text + " (" + report.detail + ")";
    };
    switch (report.state) {
        case PublisherReport::State::Off:
            return "Shows nothing";
        case PublisherReport::State::Paused:
            return "Paused";
        case PublisherReport::State::Waiting:
            return withDetail("Waiting for its window");
        case PublisherReport::State::Closed:
            return withDetail("Window closed, waiting for it");
        case PublisherReport::State::Minimised:
            return withDetail("Window minimised, the last picture stays");
        case PublisherReport::State::Failed:
            return withDetail("Not published");
        case PublisherReport::State::Publishing: {
            char text[96];
            // fps stays 0 until a rate has been measured, and a still source never measures one.
            // %.0f rounds, so 29.4 reads as 29.
            if (report.fps > 0)
                std::snprintf(text, sizeof text, "Publishing %u x %u at %.0f fps", unsigned(report.width),
                              unsigned(report.height), report.fps);
            else
                std::snprintf(text, sizeof text, "Publishing %u x %u (a still picture)", unsigned(report.width),
                              unsigned(report.height));
            return withDetail(text);
        }
    }
    // The switch has no default, so a compiler can warn about a state left out; only a value
    // outside the enum gets here.
    return {};
}

}  // namespace app

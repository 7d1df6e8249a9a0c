/*
 * Gives each panel a section that pictures are written into and, while it has a source, a thread
 * that writes them. startPublisher makes a Publisher record and its thread, which mirrors a window
 * or publishes one still picture until the stop event is set, then withdraws what it showed. The
 * thread passes its state back through a report under a lock, which publisherReport copies.
 * Commands go a separate way: sendOrder queues them and flushOrders writes them to the section,
 * spaced in time. Panel numbers start at 1, the arrays in Panels at 0.
 */
#include "publisher_win32.h"

#include <algorithm>
#include <cstring>

#include "image_file.h"
#include "mirror.h"
#include "tamsell/overlay_writer.h"
#include "window_capture.h"
#include "window_choice.h"

namespace app {

namespace {

namespace tov = tamsell_overlay;

// The report holds a string, so it is replaced under the exclusive lock; a reader could otherwise
// copy it half written.
void setReport(Publisher& publisher, const PublisherReport& report) {
    AcquireSRWLockExclusive(&publisher.lock);
    publisher.report = report;
    ReleaseSRWLockExclusive(&publisher.lock);
}

// Waits `ms` unless the stop event comes first. False then.
bool pause(Publisher& publisher, DWORD ms) {
    // A failed wait also returns something other than WAIT_TIMEOUT, so the caller's loop ends
    // instead of spinning.
    return WaitForSingleObject(publisher.stop, ms) == WAIT_TIMEOUT;
}

// The last picture this thread put into the section. frameSeq means something only while any is
// true.
struct Ours {
    bool any = false;
    std::uint32_t frameSeq = 0;
};

// On a refusal ours and shownSeq keep their values, so an earlier picture can still be withdrawn
// later.
bool publishOnce(Publisher& publisher, const tools::Picture& picture, Ours& ours, PublisherReport& report) {
    std::uint32_t seq = 0;
    const tov::PublishResult result = tov::publishPicture(publisher.section->view, publisher.section->size,
                                                          picture.bgra.data(), picture.width, picture.height, 0, &seq);
    if (result != tov::PublishResult::Ok) {
        report.state = PublisherReport::State::Failed;
        report.detail = "the layer does not take a picture of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height);
        return false;
    }
    ours = {true, seq};
    // A copy for stopPublisher, which needs the number when this thread does not end in time.
    publisher.shownSeq = seq;
    report.width = picture.width;
    report.height = picture.height;
    return true;
}

void withdraw(Publisher& publisher, Ours& ours) {
    if (ours.any)
        tools::withdrawIfOurs(publisher.section->view, ours.frameSeq);
    ours = {};
    publisher.shownSeq = 0;
}

// Looks for the window while it has no handle, otherwise captures it once per period. Each
// continue jumps to the loop's condition, so those turns also pause and notice the stop event.
void mirror(Publisher& publisher, Ours& ours) {
    const PanelSetting& setting = publisher.setting;
    // 30 fps gives 33 ms; a setting below 1 is raised to 1, so a period is at most 1000 ms and the
    // division never meets zero.
    const DWORD period = DWORD(1000.0 / std::clamp(setting.fps, 1.0, kMaxFps));
    PublisherReport report;
    tools::WindowHandle window = nullptr;
    tools::Picture shown;
    bool closedBefore = false;
    int captures = 0;
    ULONGLONG second = GetTickCount64() + 1000;
    do {
        if (!window) {
            const std::vector<tools::WindowInfo> windows = tools::listWindows();
            if (auto found = matchWindow(windows, setting.windowTitle, setting.windowProgram)) {
                window = windows[*found].handle;
                report.detail = windows[*found].title;
            } else {
                report.state = closedBefore ? PublisherReport::State::Closed : PublisherReport::State::Waiting;
                report.detail = setting.windowTitle;
                setReport(publisher, report);
                continue;  // looked for twice a second
            }
        }
        // The last picture goes along for comparison only while it is in the section; after a
        // withdrawal there is none.
        tools::WindowLook look =
            tools::lookAtWindow(window, false, std::nullopt, ours.any ? &shown : nullptr, publisher.section->size);
        switch (look.capture) {
            case tools::CaptureResult::Closed:
                // Dropping the handle sends the next turn back to the search. The picture is
                // withdrawn and shown cleared together, so the two keep matching.
                window = nullptr;
                withdraw(publisher, ours);
                shown = {};
                closedBefore = true;
                report.state = PublisherReport::State::Closed;
                setReport(publisher, report);
                continue;
            case tools::CaptureResult::Minimised:
                report.state = PublisherReport::State::Minimised;
                break;
            case tools::CaptureResult::Empty:
                report.state = PublisherReport::State::Waiting;
                break;
            case tools::CaptureResult::Ok:
                // Counts successful captures, changed or not, so a window that stands still keeps
                // its measured rate.
                ++captures;
                if (look.changed && publishOnce(publisher, look.picture, ours, report))
                    shown = std::move(look.picture);
                if (ours.any)
                    report.state = PublisherReport::State::Publishing;
                break;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= second) {
            // Divides by the time really passed, not by a flat second: 30 captures noticed 20 ms
            // late give 30 * 1000 / 1020, about 29.4.
            report.fps = captures * 1000.0 / double(now - second + 1000);
            captures = 0;
            second = now + 1000;
        }
        setReport(publisher, report);
    } while (pause(publisher, window ? period : 500));
}

// Returns an empty picture, with the reason in error, when the file cannot be loaded. A loaded
// picture is fitted to the side limits and to the pixels the view can hold.
tools::Picture stillPicture(const PanelSetting& setting, std::size_t viewBytes, std::string& error) {
    tools::Picture picture;
    if (setting.source == Source::Image) {
        tools::Picture loaded;
        if (!tools::loadPictureFile(setting.image, loaded, error))
            return {};
        return tools::fitPicture(loaded, tov::kMinSide, tov::kMaxSide, tov::maxPixels(viewBytes));
    }
    picture.width = 800;
    picture.height = 450;
    picture.bgra.resize(std::size_t(picture.width) * picture.height * 4);
    // The low byte of the colour is blue: 0xFF8000 becomes the bytes 00 80 FF, followed by an
    // opaque alpha of 255.
    const std::uint8_t bgra[4] = {std::uint8_t(setting.color), std::uint8_t(setting.color >> 8),
                                  std::uint8_t(setting.color >> 16), 255};
    for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
        std::memcpy(&picture.bgra[i], bgra, 4);
    return picture;
}

DWORD WINAPI publisherThread(void* parameter) {
    auto& publisher = *static_cast<Publisher*>(parameter);
    Ours ours;
    if (publisher.setting.source == Source::Window) {
        mirror(publisher, ours);
    } else {
        PublisherReport report;
        std::string error;
        tools::Picture picture = stillPicture(publisher.setting, publisher.section->size, error);
        if (picture.bgra.empty()) {
            report.state = PublisherReport::State::Failed;
            report.detail = error;
        } else if (publishOnce(publisher, picture, ours, report)) {
            report.state = PublisherReport::State::Publishing;
            report.detail = publisher.setting.source == Source::Image ? "" : "test colour";
        }
        setReport(publisher, report);
        // One write is enough for a still picture, but the thread stays until it is stopped, so
        // that the withdrawal below comes at that moment. A failed one waits too and is stopped
        // the same way.
        WaitForSingleObject(publisher.stop, INFINITE);
    }
    withdraw(publisher, ours);
    return 0;
}

}  // namespace

// Makes the section on first use and returns at once afterwards. It outlives the publishers, so a
// restart reuses it, and sendOrder can reach a panel that has no publisher.
bool ensureSection(Panels& panels, unsigned panel, std::string& error) {
    tools::Section& section = panels.sections[panel - 1];
    if (section.view)
        return true;
    if (!tools::createSection(tov::sectionName(panel), tov::kSectionBytes, section, error))
        return false;
    tov::initSection(section.view, section.size);
    // The block is there before the layer connects: the layer takes the
    // command_seq it finds then as seen, so a block that appeared with the
    // first command would lose that command.
    tov::initControlBlock(section.view);
    return true;
}

void stopPublisher(Panels& panels, unsigned panel) {
    Publisher* publisher = panels.publishers[panel - 1];
    if (!publisher)
        return;
    // Cleared first, so that publisherReport no longer finds the record, however the stop ends.
    panels.publishers[panel - 1] = nullptr;
    if (!publisher->thread) {  // it never started: its section could not be made
        delete publisher;
        return;
    }
    SetEvent(publisher->stop);
    // Only a thread that has ended lets go of the record, so the handles and the memory are freed
    // after this wait succeeds.
    if (WaitForSingleObject(publisher->thread, kStopWaitMs) != WAIT_OBJECT_0) {
        // Left running, with its record: the thread may still read it.
        if (const std::uint32_t seq = publisher->shownSeq)
            tools::withdrawIfOurs(publisher->section->view, seq);
        // Tells closePanels to keep the section open, as the thread may still write to its view.
        panels.leftRunning[panel - 1] = true;
        return;
    }
    CloseHandle(publisher->thread);
    CloseHandle(publisher->stop);
    delete publisher;
}

void startPublisher(Panels& panels, unsigned panel, const PanelSetting& setting) {
    stopPublisher(panels, panel);
    if (setting.source == Source::None)
        return;
    auto* publisher = new Publisher;
    publisher->panel = panel;
    publisher->setting = setting;
    // Stored before the section is made, so that a failure can be read through publisherReport.
    // Such a record has no thread.
    panels.publishers[panel - 1] = publisher;
    std::string error;
    if (!ensureSection(panels, panel, error)) {
        PublisherReport report;
        report.state = PublisherReport::State::Failed;
        report.detail = error;
        setReport(*publisher, report);
        return;
    }
    // The thread uses section and stop right away, so both are set before it is created. section
    // points into panels, which must therefore stay in place while the thread runs.
    publisher->section = &panels.sections[panel - 1];
    publisher->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    publisher->thread = CreateThread(nullptr, 0, publisherThread, publisher, 0, nullptr);
}

// A panel without a publisher gives a default report, whose state is Off.
PublisherReport publisherReport(Panels& panels, unsigned panel) {
    Publisher* publisher = panels.publishers[panel - 1];
    if (!publisher)
        return {};
    AcquireSRWLockShared(&publisher->lock);
    PublisherReport report = publisher->report;
    ReleaseSRWLockShared(&publisher->lock);
    return report;
}

void closePanels(Panels& panels) {
    for (unsigned panel = 1; panel <= kPanelCount; ++panel) {
        stopPublisher(panels, panel);
        if (!panels.leftRunning[panel - 1])
            tools::closeSection(panels.sections[panel - 1]);
    }
}

// True means the order is queued, not that it was sent: it goes out at once only if nothing is
// ahead of it and the spacing has passed.
bool sendOrder(Panels& panels, const CommandOrder& order, std::string& error) {
    if (!ensureSection(panels, order.panel, error))
        return false;
    panels.waiting[order.panel - 1].push_back(order.command);
    flushOrders(panels);
    return true;
}

// Sends at most one command per panel and call, oldest first, so it has to be called repeatedly to
// empty a queue. Of two orders queued together, the second waits until kCommandSpacingMs after the
// first. A panel without a section keeps its queue.
void flushOrders(Panels& panels) {
    const ULONGLONG now = GetTickCount64();
    for (unsigned k = 1; k <= kPanelCount; ++k) {
        std::deque<LayerCommand>& waiting = panels.waiting[k - 1];
        if (waiting.empty() || now < panels.nextCommand[k - 1] || !panels.sections[k - 1].view)
            continue;
        tov::sendCommand(panels.sections[k - 1].view, waiting.front());
        waiting.pop_front();
        panels.nextCommand[k - 1] = now + kCommandSpacingMs;
    }
}

}  // namespace app

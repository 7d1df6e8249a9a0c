/*
 * Reads the layer's log into a LogStatus and puts that into sentences for the driver.
 * readLogStatus lets the doctor's summary choose the run and then takes that run's lines in order,
 * so that a later switch or hide line overrides an earlier one. describeStatus works from the
 * result alone and pairs each sentence with a piece of log text, which may be empty. The Spanish
 * texts compared here are the log's own wording and must match it letter for letter.
 */
#include "log_status.h"

#include <string_view>

#include "doctor_checks.h"

namespace app {

namespace {

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The message of a "[hh:mm:ss.mmm] message" line.
std::string_view message(std::string_view line) {
    // Lines are split at the line feed, so a CRLF log leaves the carriage return here. Without
    // this, exact comparisons such as the one with "TOGGLE -> ON" would fail.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
        // "[12:00:01.250] TOGGLE -> ON" becomes "TOGGLE -> ON". A line that opens with a bracket
        // but has no "] " stays whole.
        const std::size_t close = line.find("] ");
        if (close != std::string_view::npos)
            line.remove_prefix(close + 2);
    }
    return line;
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    // Visits a last line without a line feed too, and adds no empty line after a final one. The
    // visitor also gets the line's offset in the text.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find('\n', at);
        if (next == std::string_view::npos)
            next = text.size();
        visit(text.substr(at, next - at), at);
        at = next + 1;
    }
}

// "App conectada..." is panel 1; "App del panel 3 conectada..." panel 3.
unsigned connectedPanel(std::string_view line) {
    if (startsWith(line, "App conectada"))
        return 1;
    // The digit is at index 14 and " conectada", 10 characters, must follow at 15. "App del panel
    // 12 conectada" is therefore no match, as a "2" stands where the space should be. The length
    // test keeps the index inside the line, and 0 tells the caller that no panel connected.
    constexpr std::string_view kOther = "App del panel ";
    if (startsWith(line, kOther) && line.size() > kOther.size() + 1 && line[kOther.size()] >= '1' &&
        line[kOther.size()] <= char('0' + kPanelCount) && line.substr(kOther.size() + 1, 10) == " conectada")
        return unsigned(line[kOther.size()] - '0');
    return 0;
}

}  // namespace

LogStatus readLogStatus(const char* data, std::size_t size) {
    LogStatus status;
    const std::string_view log(data, size);
    // The doctor's choice of run: the last that iRacing's process wrote is
    // the one that tells about the overlay.
    const doctor::LogSummary summary = doctor::summarizeLog(data, size);
    // Without a run in iRacing the status goes back as it was made, and describeStatus answers a
    // status that is not `found` with its single "not loaded yet" line.
    if (!summary.inIRacing)
        return status;
    const std::string_view run = log.substr(summary.runStart, summary.runEnd - summary.runStart);
    status.laterOtherRuns = summary.laterOtherRuns;
    status.found = true;
    status.running = !summary.unloaded;
    status.started = summary.startTime;
    status.version = summary.version;
    status.runtime = summary.runtime;
    status.format = summary.format;
    forEachLine(run, [&](std::string_view line, std::size_t) {
        const std::string_view text = message(line);
        if (text == "TOGGLE -> ON")
            status.overlayOn = true;
        else if (text == "TOGGLE -> OFF")
            status.overlayOn = false;
        else if (startsWith(text, "ERROR: el runtime no ofrece ningun formato"))
            status.formatRefused = true;
        else if (startsWith(text, "xrCreateSession OK"))
            status.overlayOn = false;  // every session starts with the panel hidden
        if (const unsigned panel = connectedPanel(text))
            status.connected[panel - 1] = true;
        // In "PANEL 3 -> OCULTO" the digit is at index 6 and the state starts at 7, so hidden[2]
        // is set. More than 7 characters are required so that both exist.
        if (startsWith(text, "PANEL ") && text.size() > 7 && text[6] >= '1' && text[6] <= char('0' + kPanelCount)) {
            const std::string_view state = text.substr(7);
            if (state == " -> OCULTO")
                status.hidden[std::size_t(text[6] - '1')] = true;
            else if (state == " -> VISIBLE")
                status.hidden[std::size_t(text[6] - '1')] = false;
        }
        if (startsWith(text, "AVISO") || startsWith(text, "ERROR")) {
            // Adding first and then dropping the oldest keeps the latest kStatusProblemLines
            // entries in log order.
            status.problems.emplace_back(text);
            if (status.problems.size() > kStatusProblemLines)
                status.problems.erase(status.problems.begin());
        }
    });
    return status;
}

std::vector<StatusLine> describeStatus(const LogStatus& status) {
    std::vector<StatusLine> lines;
    if (!status.found) {
        lines.push_back(
            {"iRacing has not loaded the overlay yet (no iRacing run in the log). Start iRacing in VR.", ""});
        return lines;
    }
    lines.push_back({status.running ? "The overlay is loaded in iRacing (its last run has not ended)."
                                    : "iRacing's last run with the overlay has ended.",
                     status.running ? "" : "=== Tamsell_Overlay.dll DESCARGANDOSE ==="});
    if (!status.started.empty())
        lines.push_back({"That run started at " + status.started +
                             (status.version.empty() ? "." : ", layer version " + status.version + "."),
                         ""});
    if (!status.runtime.empty())
        lines.push_back({"OpenXR runtime: " + status.runtime + ".", "Runtime: " + status.runtime});
    else
        lines.push_back({"No OpenXR runtime was reached yet (iRacing may not be in VR).", ""});
    // A refusal wins over a format that was also logged, so the two sentences never appear
    // together.
    if (status.formatRefused)
        lines.push_back({"The runtime offers no picture format the panel can use: no panel is shown.",
                         "ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28)."});
    else if (!status.format.empty())
        lines.push_back({"Picture format: " + status.format + ".", "FORMATO elegido: " + status.format});
    // Asks whether a value is known, not what it is: false still gives the "switched off" line,
    // and only an unset value gives none.
    if (status.overlayOn)
        lines.push_back({*status.overlayOn ? "The overlay is switched on." : "The overlay is switched off (hidden).",
                         *status.overlayOn ? "TOGGLE -> ON" : "TOGGLE -> OFF"});
    std::string connected;
    // Panels 1 and 3 give "1, 3"; the separator is added only once something is in the text.
    for (unsigned k = 1; k <= kPanelCount; ++k)
        if (status.connected[k - 1])
            connected += (connected.empty() ? "" : ", ") + std::to_string(k);
    lines.push_back({connected.empty() ? "The layer has found no picture of this program yet."
                                       : "Panels the layer found pictures for: " + connected + ".",
                     connected.empty() ? "" : "App conectada"});
    for (unsigned k = 1; k <= kPanelCount; ++k)
        if (status.hidden[k - 1] && *status.hidden[k - 1])
            lines.push_back(
                {"Panel " + std::to_string(k) + " is hidden.", "PANEL " + std::to_string(k) + " -> OCULTO"});
    for (const std::string& problem : status.problems)
        lines.push_back(
            {startsWith(problem, "ERROR") ? "An error the layer logged:" : "A warning the layer logged:", problem});
    if (status.laterOtherRuns > 0)
        lines.push_back({std::to_string(status.laterOtherRuns) +
                             " other OpenXR program(s) loaded the layer since; it stayed out of their way.",
                         "iRacing=NO"});
    return lines;
}

}  // namespace app

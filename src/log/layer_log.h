// The layer log: one append-only text file in the user's Documents folder,
// written a line at a time. Also finds that folder, once, for the log and
// the configuration file alike; touches only the platform seam and the
// folders record its owner hands it (useLogFolders).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/user_documents.h"  // the folder and file names
#include "text/number_text.h"         // the messages' numbers

// A line logged before the folders are known, with its own time.
struct PendingLogLine {
    platform::LocalTime time;
    std::string message;
};

// The user's Documents folder and the files the layer keeps there,
// found once, outside the loader lock, and used as found until unload.
// Written before any session exists; read without the lock afterwards.
// A path held in LayerState, which is initialised at compile time: not every
// compiler can do that for a std::string member (clang 14 with libstdc++ 12
// cannot). Room for more than any path the layer builds (Windows paths stop
// at kMaxPath).
struct PathText {
    static constexpr std::size_t kCapacity = 2 * platform::kMaxPath;
    char text[kCapacity] = {};
    std::size_t size = 0;

    bool empty() const { return size == 0; }
    std::string str() const { return std::string(text, size); }
    void clear() { size = 0; }
    // Left empty when `value` does not fit.
    void assign(const std::string& value) {
        size = value.size() <= kCapacity ? value.size() : 0;
        value.copy(text, size);
    }
};

struct UserFolders {
    // The lookup has run, whether or not it found a folder.
    bool resolved = false;
    PathText documentsFolder;  // empty when neither lookup gave one
    PathText overlayFolder;    // <Documents>\iRacing\TamsellOverlays
    PathText logPath;          // empty when it would not fit a Windows path
    // Lines logged before the lookup (the load banner and the process line),
    // written in order once it has run.
    std::vector<PendingLogLine> pendingLines;
};

// The record the log keeps its folders and waiting lines in, for the rest of
// the library's life. Handed over before the first line is logged: a line
// logged before has nowhere to wait and is dropped.
void useLogFolders(UserFolders& folders);

// Looks up the Documents folder (the shell's known folder, else
// %USERPROFILE%\Documents) and keeps it for the rest of the library's life,
// then writes the lines that waited for it. Only the first call does
// anything. Never to be called under the loader lock: the shell may deadlock
// there. `createLogFolder` creates iRacing\TamsellOverlays when missing; only
// the simulator's own process may do that.
void resolveUserFolders(bool createLogFolder);

// Appends "[hh:mm:ss.mmm] message" and CR LF. Never fails towards the caller:
// a line that cannot be written is dropped. Before resolveUserFolders has
// run, the line waits in memory with the time it was logged at.
void logLine(std::string_view message);

// A line that a frame may have cause to write at every frame (the runtime's
// layer limit met, a picture refused): a cause that comes and goes every
// other frame must not fill the log from the render thread. The first such
// line after each switch-on of the panel is written, then at most one a
// minute.
struct RepeatedLine {
    bool armed = true;
    uint64_t lastTick = 0;
};
inline constexpr uint64_t kRepeatedLineIntervalMs = 60000;
// Whether the line is to be written now (`now` from platform::tickCount64);
// records it as written when it is.
bool repeatedLineDue(RepeatedLine& line, uint64_t now);

// "hh:mm:ss.mmm", as in "%02d:%02d:%02d.%03d".
std::string formatLogTime(const platform::LocalTime& time);
// "yyyy-mm-dd": the lines carry only the time of day, the load banner the date.
std::string formatLogDate(const platform::LocalTime& time);

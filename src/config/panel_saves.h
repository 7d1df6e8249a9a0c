// Saves of the placement asked for inside the simulator's frame (keys,
// gestures, anchoring, the companion's recenter): the frame only takes a copy
// of the placement and wakes the session's writer thread, which does the file
// work with its forced write to the device. Saves in a row coalesce: only the
// latest placement waits, and nothing older is written after it.
//
// The record is guarded by the lock of whoever owns it (the layer's
// hookMutex); the writer sleeps on that lock's conditions and holds the lock
// only to take the copy and to record the outcome, never over the file work.
#pragma once

#include "config/panel_config.h"
#include "platform/lock.h"

struct PanelSaveWriter {
    bool pending = false;        // pendingPanel waits to be written
    bool working = false;        // a save waits or is being written
    bool writerRunning = false;  // the writer thread is there to take it
    bool quit = false;           // the writer ends once nothing waits
    PanelState pendingPanel;
    const UserFolders* folders = nullptr;
    platform::Condition wake;     // for the writer: a save waits, or quit
    platform::Condition settled;  // for the waiters: nothing waits any more, or the writer ended

    constexpr PanelSaveWriter() = default;
    // Tests reset LayerState by assignment, never while a writer runs: a
    // copy is an idle record with conditions of its own.
    PanelSaveWriter(const PanelSaveWriter&) {}
    PanelSaveWriter& operator=(const PanelSaveWriter&) {
        pending = false;
        working = false;
        writerRunning = false;
        quit = false;
        folders = nullptr;
        return *this;
    }
};

// savePanelConfig's rules, with the writing done off the calling thread: only
// while `sessionLive`, never an invalid placement (refused here, with its
// line). The lines of the write come when it is done, and so does the
// refresh of the placement a recenter restores. Writes here, as
// savePanelConfig, while no writer thread runs.
void requestPanelSave(PanelSaveWriter& writer, const UserFolders& folders, PanelState& panel, bool sessionLive);
// The file work of one save and its line; true when the file holds `panel`.
// Touches nothing but the file and the log.
bool writePanelConfig(const UserFolders& folders, const PanelState& panel);

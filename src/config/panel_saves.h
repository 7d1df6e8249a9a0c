// Saves of the placement asked for inside the simulator's frame (keys,
// gestures, anchoring, the companion's recenter): the frame only takes a copy
// of the placement and hands it on; the file work, with its forced write to
// the device, runs on a thread of the pool. Saves in a row coalesce: only the
// latest placement waits, and nothing older is written after it.
//
// The record is guarded by the lock of whoever owns it (the layer's
// hookMutex); the work item takes that lock only to take the copy and to
// record the outcome, never over the file work.
#pragma once

#include "config/panel_config.h"
#include "platform/lock.h"
#include "platform/platform.h"

struct PanelSaveWriter {
    bool pending = false;  // pendingPanel waits to be written
    bool working = false;  // a work item is queued or running
    PanelState pendingPanel;
    const UserFolders* folders = nullptr;
    // The owner's work item, which drains the record under the owner's lock;
    // null: every save is written at once, by the caller.
    platform::WorkFunction drain = nullptr;
    void* drainContext = nullptr;
    // Woken when the last work item is done.
    platform::Condition settled;

    constexpr PanelSaveWriter() = default;
    // Tests reset LayerState by assignment, never while a save is out: a
    // copy is an idle writer with a condition of its own.
    constexpr PanelSaveWriter(const PanelSaveWriter&) {}
    constexpr PanelSaveWriter& operator=(const PanelSaveWriter& other) {
        if (this != &other) {
            pending = false;
            working = false;
            folders = nullptr;
            drain = nullptr;
            drainContext = nullptr;
        }
        return *this;
    }
};

// savePanelConfig's rules, with the writing done off the calling thread: only
// while `sessionLive`, never an invalid placement (refused here, with its
// line). The lines of the write come when it is done, and so does the
// refresh of the placement a recenter restores. Writes here, as
// savePanelConfig, when no work can be queued.
void requestPanelSave(PanelSaveWriter& writer, const UserFolders& folders, PanelState& panel, bool sessionLive);
// The file work of one save and its line; true when the file holds `panel`.
// Touches nothing but the file and the log.
bool writePanelConfig(const UserFolders& folders, const PanelState& panel);
// What a successful write of `written` changes in `panel`: the placement a
// recenter restores, and the file counts as read.
void noteWrittenPlacement(PanelState& panel, const PanelState& written);

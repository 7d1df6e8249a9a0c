// Whole small files read and written for the driver's program: its settings
// and their ".bad" copy. Paths are UTF-8; on Windows they go through the wide
// functions, so folders in any language work.
#pragma once

#include <string>
#include <vector>

namespace app {

enum class ReadOutcome {
    Read,
    Missing,     // no file (nor folder) of that name
    Unreadable,  // there, but it could not be opened or read (locked, no access, a folder)
};

// At most `maxBytes`; a larger file is read up to that size and `truncated`
// says so.
ReadOutcome readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<char>& bytes, bool& truncated);

// Writes `bytes` beside `path` first and then puts that file in the place of
// `path` in one step, so that a crash or a full disk leaves the old file or
// the new one, never half of one. Creates the folder when it is missing.
// False with a sentence in `error` on failure; the old file is then intact.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace app

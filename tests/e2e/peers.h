// The layer's peers as separate Windows processes (the companion-app tool,
// the telemetry tool), and a look into the sections they publish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Peer {
    void* process = nullptr;
    std::string commandLine;
};

// Starts `exe` with `arguments`, its output going to `outputPath`.
bool startPeer(const std::string& exe, const std::string& arguments, const std::string& outputPath, Peer& peer,
               std::string& error);
// Waits for the peer to end by itself; false on timeout.
bool waitForPeer(Peer& peer, uint32_t milliseconds, uint32_t& exitCode);
// Ends a peer this program started (no-op when it has ended).
void stopPeer(Peer& peer);

// Copies the first `bytes` of a named section, opening and closing it again:
// the copy holds no handle that would keep the section alive.
bool readSection(const wchar_t* name, std::size_t bytes, std::vector<uint8_t>& contents);
bool sectionExists(const wchar_t* name);

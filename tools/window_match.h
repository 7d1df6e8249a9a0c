// Which desktop window tamsell-publish mirrors, and what it tells a user
// whose window was not found: decisions over plain records, so that they are
// tested by tables on any system (window_capture.cpp fills the records from
// Windows).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli.h"
#include "publish_options.h"

namespace tools {

struct WindowInfo {
    void* handle = nullptr;  // an HWND on Windows
    std::string title;       // UTF-8
    std::string className;   // UTF-8
    std::string program;     // the program's file name, for example spotter.exe
    Size size{};             // the window with its frame, in pixels
    bool visible = false;
    bool owned = false;  // a dialog or tool window that belongs to another window
};

// Whether `window` is the one asked for: a visible top-level window with
// exactly that title (letter case counts), or whose title holds `text` in
// any letter case (--title-contains), or exactly that class name, or an
// unowned window of the program of that file name (any letter case).
bool windowMatches(const WindowInfo& window, WindowMatch match, const std::string& text);

// Up to `count` titles of visible windows closest to `text`, ignoring letter
// case: those holding it (or held in it) first, then the fewest edits, and
// none that share too little with it. Each title once.
std::vector<std::string> closestTitles(const std::vector<WindowInfo>& windows, const std::string& text,
                                       std::size_t count);

// One line of --list-windows: "TITLE" class CLASS, PROGRAM, WxH.
std::string windowListLine(const WindowInfo& window);

// The number of single-byte edits that turn one text into the other.
std::size_t editDistance(const std::string& a, const std::string& b);

// ASCII letters in lower case; other bytes (UTF-8 sequences) as they are.
std::string lowerAscii(std::string text);

}  // namespace tools

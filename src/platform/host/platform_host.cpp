// The simulated Windows behind the Linux builds. Every input the layer reads
// comes from one record that tests set through hostctl; files live under a
// temporary root, named sections in POSIX shared memory. Where Windows has a
// visible rule (page-rounded sections, unknown %NAME% left as written,
// truncated module paths) the simulation keeps it, so a test that passes
// here does not rely on something the win32 backend would refuse.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/lock.h"
#include "platform/platform.h"
#include "platform/windows_rules.h"

namespace {

// What a SectionHandle points at: openSection allocates it and hands it to the caller, and
// closeSection closes the descriptor and frees it.
struct SectionRecord {
    int fd = -1;
    // The size in bytes at the moment of opening, not rounded to pages; mapSection does the
    // rounding when it checks a length.
    std::size_t size = 0;
    std::string name;  // the shared-memory name
};

// The sharing one simulated program grants on a file it holds open. The defaults refuse nothing.
struct FileHolder {
    bool shareWrite = true;
    bool shareDelete = true;
    bool shareRead = true;
};

// What is needed after a view is mapped: munmap wants its length, and a later commitSection must
// find the views of its section and give their pages back the access they were mapped with.
struct ViewRecord {
    std::size_t length = 0;
    std::string section;  // the shared-memory name
    int protection = PROT_READ;
};

// The one record behind both namespaces, guarded by its mutex. Functions ending in Locked expect
// the caller to hold that mutex; enter, heldAgainst and replaceError take it themselves, so
// calling those with it held would deadlock, as std::mutex is not recursive.
struct Machine {
    std::mutex mutex;
    std::string root;
    std::string executablePath;
    std::string documentsFolder;
    std::map<std::string, std::string> environment;  // upper-case names
    std::array<bool, 256> keys{};
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    uint64_t tick = 0;
    platform::LocalTime time;
    // Indexed by the Call value; Count_ is there only to size this array and the counters.
    std::array<bool, static_cast<std::size_t>(hostctl::Call::Count_)> failing{};
    std::array<uint64_t, static_cast<std::size_t>(hostctl::Call::Count_)> calls{};
    std::map<const void*, ViewRecord> views;  // every mapping the layer made, for munmap
    // Sections created with SEC_RESERVE: which of their pages the creator has
    // committed. Views the layer maps fault on the others, as on Windows.
    std::map<std::string, std::vector<bool>> committedPages;
    // Sections whose security refuses this process some access.
    std::map<std::string, hostctl::SectionAccess> sectionAccess;
    bool inLoaderLock = false;
    uint64_t lookupsInLoaderLock = 0;
    std::set<std::string> createdSections;  // shared-memory names this process created
    // The writable views handed to tests. They stay mapped until the next reset or the exit, even
    // after destroySection, so a test's pointer does not go stale in between.
    std::vector<std::pair<void*, std::size_t>> creatorViews;
    std::map<std::string, FileHolder> fileHolders;  // host paths
    // The thread pool and the writes held back by a test.
    std::condition_variable changed;
    // One for each submitted piece of work that has not finished. reset and waitForIdleWork wait
    // for it to reach zero.
    uint64_t moduleReferences = 0;
    uint64_t threadCallsInLoaderLock = 0;
    bool writesHeld = false;
    // Writers blocked at this moment, not a running total: each one takes itself off again when
    // released.
    uint64_t writesWaiting = 0;
    uint32_t replaceError = 0;  // MoveFileEx's error for every replace; 0: none
};

std::string upper(std::string text) {
    // The cast to unsigned char is required: std::toupper is undefined for the negative values a
    // plain char may hold.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Unlinks the names and unmaps the creator's views. Views the layer mapped are not touched; those
// end through unmapSection.
void removeSectionsLocked(Machine& m) {
    for (const std::string& name : m.createdSections)
        shm_unlink(name.c_str());
    m.createdSections.clear();
    m.committedPages.clear();
    m.sectionAccess.clear();
    for (const auto& view : m.creatorViews)
        munmap(view.first, view.second);
    m.creatorViews.clear();
}

void removeRootLocked(Machine& m) {
    if (m.root.empty())
        return;
    // The error_code overload keeps a failed removal from throwing, which matters because this
    // also runs from the exit handler.
    std::error_code ignored;
    std::filesystem::remove_all(m.root, ignored);
    m.root.clear();
}

// Fills in the fresh machine. The old root and sections go first, because their names are lost
// once the fields are overwritten. It leaves writesHeld and moduleReferences alone: reset settles
// those before it calls here.
void resetLocked(Machine& m) {
    removeRootLocked(m);
    removeSectionsLocked(m);
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tamsell-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        m.root = pattern;
    m.executablePath = "C:\\Program Files\\App\\app.exe";
    // Backslashes on purpose: the layer sees a Windows-style path, and hostPath turns it into a
    // real one when a file is touched.
    m.documentsFolder = m.root + "\\user\\Documents";
    m.environment.clear();
    m.environment["USERPROFILE"] = m.root + "\\user";
    m.keys.fill(false);
    m.cursorX = 0;
    m.cursorY = 0;
    m.tick = 0;
    // A date like any other, so that a test that checks one sees it.
    m.time = {};
    m.time.year = 2026;
    m.time.month = 3;
    m.time.day = 7;
    m.failing.fill(false);
    m.calls.fill(0);
    m.fileHolders.clear();
    m.replaceError = 0;
    m.inLoaderLock = false;
    m.lookupsInLoaderLock = 0;
    m.threadCallsInLoaderLock = 0;
}

// Never destroyed: the layer may still call in from a library destructor
// after static objects are gone. The files and sections go at exit.
Machine& machine() {
    // A function-local static, so the first caller builds the machine and threads arriving
    // meanwhile wait for it.
    static Machine* const instance = [] {
        auto* m = new Machine;
        resetLocked(*m);
        // Until a test resets it, the library runs in a real program (under
        // the real OpenXR loader): the process gate then sees that program's
        // path, as GetModuleFileNameA would.
        char self[platform::kMaxPath] = {};
        // readlink adds no terminator; the returned length marks the end of the path. The first
        // reset replaces this path with the fixed default.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length > 0)
            m->executablePath.assign(self, static_cast<std::size_t>(length));
        // The Machine is never deleted, so no destructor would clean up; this handler removes the
        // temporary folder and the shared-memory names instead.
        std::atexit([] {
            Machine& m = machine();
            std::lock_guard<std::mutex> lock(m.mutex);
            removeRootLocked(m);
            removeSectionsLocked(m);
        });
        return m;
    }();
    return *instance;
}

// Counts the call and tells whether it is set to fail. Caller holds the mutex.
bool enterLocked(Machine& m, hostctl::Call call) {
    // The call is counted before the failure is looked up, so a call set to fail still shows in
    // callCount.
    const auto index = static_cast<std::size_t>(call);
    ++m.calls[index];
    return m.failing[index];
}

// For callers that go on to do file or section work without the mutex. The lock is gone on return,
// so other threads can use the machine during that work.
bool enter(hostctl::Call call) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return enterLocked(m, call);
}

enum class Access { Read, Write, Delete };

// Whether a holder of `hostFile` refuses that access to it.
bool heldAgainst(const std::string& hostFile, Access access) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Matched by the text of the path after hostPath, so a holder applies only when both sides
    // spell the path the same way.
    const auto found = m.fileHolders.find(hostFile);
    if (found == m.fileHolders.end())
        return false;
    const FileHolder& holder = found->second;
    return access == Access::Read    ? !holder.shareRead
           : access == Access::Write ? !holder.shareWrite
                                     : !holder.shareDelete;
}

uint32_t replaceError() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.replaceError;
}

// Whether a read of `hostFile` that failed met no file, decided as the win32
// backend decides it: from Windows' error and the path's attributes.
bool absentAfterFailedRead(const std::string& hostFile, int openError) {
    namespace rules = platform::rules;
    struct stat info {};
    // Stays at this value when stat fails, as Windows reports attributes for a path it cannot
    // find.
    uint32_t attributes = rules::kInvalidFileAttributes;
    if (stat(hostFile.c_str(), &info) == 0)
        attributes = S_ISDIR(info.st_mode) ? rules::kFileAttributeDirectory : 0;
    // With openError 0, a simulated refusal, only stat decides. A file held without read sharing
    // exists, so it is reported as access denied; a failing call on a path that does not exist is
    // reported as file not found.
    const bool missing = openError == ENOENT || openError == ENOTDIR || attributes == rules::kInvalidFileAttributes;
    return rules::fileAbsent(missing ? rules::kErrorFileNotFound : rules::kErrorAccessDenied, attributes);
}

// A process id alone is not a namespace of its own: a killed test leaves its
// sections behind, and a later process given the same id would find another
// run's "companion app" in them. A random part, chosen once per process, keeps
// such leftovers out of sight.
const std::string& processNamespace() {
    static const std::string space = [] {
        std::random_device random;
        return "tamsell-" + std::to_string(getpid()) + "-" + std::to_string(random());
    }();
    return space;
}

// Maps a Windows section name to a shared-memory name, whose only slash is the leading one:
// L"Local\\My Map" becomes "/<namespace>.Local_My_Map". Everything but ASCII letters and digits
// turns into '_', so "a-b" and "a_b" name the same section.
std::string sectionName(const std::wstring& name) {
    const char* space = std::getenv("TAMSELL_HOST_SECTIONS");
    std::string result = "/";
    // An unset or empty variable falls back to the per-process namespace. Programs that are to
    // share sections need the same value in it.
    result += (space != nullptr && *space != '\0') ? std::string(space) : processNamespace();
    result += '.';
    for (wchar_t c : name) {
        const bool alnum = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        result += alnum ? static_cast<char>(c) : '_';
    }
    return result;
}

std::size_t pageSize() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t pageRounded(std::size_t size) {
    const std::size_t page = pageSize();
    // Rounds up: with 4096-byte pages 5000 becomes 8192, while 4096 stays 4096.
    return (size + page - 1) / page * page;
}

// Gives each page of a view the access its section's commit state allows:
// none while only reserved, the view's own once committed.
void protectViewLocked(const Machine& m, void* view, const ViewRecord& record) {
    // Only reserved sections have an entry here. Views of ordinary ones keep the protection mmap
    // gave them.
    const auto found = m.committedPages.find(record.section);
    if (found == m.committedPages.end())
        return;
    const std::size_t page = pageSize();
    for (std::size_t offset = 0; offset < record.length; offset += page) {
        const std::size_t index = offset / page;
        // A page beyond the recorded ones counts as not committed.
        const bool committed = index < found->second.size() && found->second[index];
        mprotect(static_cast<uint8_t*>(view) + offset, std::min(page, record.length - offset),
                 committed ? record.protection : PROT_NONE);
    }
}

// The gate replaceFile and rewriteFile pass before they touch the disk. The caller must not hold
// the mutex.
void waitWhileWritesHeld() {
    Machine& m = machine();
    std::unique_lock<std::mutex> lock(m.mutex);
    if (!m.writesHeld)
        return;
    ++m.writesWaiting;
    // Tells waitForHeldWrites that one more writer has arrived. One condition variable serves
    // several different waits, hence notify_all: notify_one could wake a thread waiting for
    // something else.
    m.changed.notify_all();
    // Waiting releases the mutex, so the test can go on using hostctl. The predicate sends the
    // writer back to sleep when the wake was meant for another waiter.
    m.changed.wait(lock, [&m] { return !m.writesHeld; });
    --m.writesWaiting;
}

// write may take fewer bytes than asked, so this advances and repeats until nothing is left. A
// return of zero counts as failure, which keeps the loop from spinning; a size of zero succeeds at
// once.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

namespace platform {

// Opens an existing section and never creates one. The caller owns the handle and gives it back
// through closeSection. accessDenied is cleared first and set only for a section that exists but
// refuses the access, so a missing name leaves it false.
SectionHandle openSection(const wchar_t* name, bool writeAccess, bool* accessDenied) {
    if (accessDenied != nullptr)
        *accessDenied = false;
    // enter stands first so that a call with a null name is counted too.
    if (enter(hostctl::Call::OpenSection) || name == nullptr)
        return nullptr;
    const std::string shmName = sectionName(name);
    const int fd = shm_open(shmName.c_str(), writeAccess ? O_RDWR : O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    // Windows checks the access asked for against the section's security
    // only once the name is found.
    hostctl::SectionAccess granted = hostctl::SectionAccess::ReadWrite;
    {
        Machine& m = machine();
        std::lock_guard<std::mutex> lock(m.mutex);
        const auto found = m.sectionAccess.find(shmName);
        if (found != m.sectionAccess.end())
            granted = found->second;
    }
    // A ReadOnly section opens for reading and is refused only when write access is asked for;
    // None refuses both.
    if (granted == hostctl::SectionAccess::None || (writeAccess && granted == hostctl::SectionAccess::ReadOnly)) {
        close(fd);
        if (accessDenied != nullptr)
            *accessDenied = true;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        close(fd);
        return nullptr;
    }
    return new SectionRecord{fd, static_cast<std::size_t>(info.st_size), sectionName(name)};
}

void* mapSection(SectionHandle handle, bool writeAccess, std::size_t length) {
    if (enter(hostctl::Call::MapSection) || handle == nullptr)
        return nullptr;
    const auto* section = static_cast<const SectionRecord*>(handle);
    // Length 0 maps the whole section, as MapViewOfFile does.
    if (length == 0)
        length = section->size;
    // Up to the end of the last page may be mapped: for a 5000-byte section and 4096-byte pages
    // 8192 is accepted and 8193 refused. An empty section cannot be mapped at all.
    if (length == 0 || length > pageRounded(section->size))
        return nullptr;
    const int protection = writeAccess ? PROT_READ | PROT_WRITE : PROT_READ;
    // The mapping does not depend on the descriptor, so the view outlives closeSection and ends
    // only with unmapSection.
    void* view = mmap(nullptr, length, protection, MAP_SHARED, section->fd, 0);
    if (view == MAP_FAILED)
        return nullptr;
    Machine& m = machine();
    // Protecting the pages and recording the view happen under one lock. A commitSection in
    // between would change the page flags but not find the view, and its pages would go on
    // faulting.
    std::lock_guard<std::mutex> lock(m.mutex);
    const ViewRecord record{length, section->name, protection};
    protectViewLocked(m, view, record);
    m.views[view] = record;
    return view;
}

// Takes only the base address mapSection returned; null or any other pointer is counted and
// otherwise ignored.
void unmapSection(const void* view) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    enterLocked(m, hostctl::Call::UnmapSection);
    const auto found = m.views.find(view);
    if (found == m.views.end())
        return;
    // munmap and erase stay under the same lock. Another thread may get this address from mmap at
    // once, but it can record its view only after the old entry is gone, so the erase cannot hit
    // the new one.
    munmap(const_cast<void*>(found->first), found->second.length);
    m.views.erase(found);
}

// Tells whether a range can be read without a fault, from the records alone and without touching
// the memory.
bool readablePages(const void* address, std::size_t size) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    const auto* at = static_cast<const uint8_t*>(address);
    // The view that holds the address, if any: memory outside the views is
    // the process's own and readable.
    auto view = m.views.upper_bound(address);
    if (view == m.views.begin())
        return true;
    // upper_bound gave the first view that starts after the address; the one before it is the last
    // that starts at or below it.
    --view;
    const auto* base = static_cast<const uint8_t*>(view->first);
    if (at >= base + view->second.length)
        return true;
    const std::size_t begin = static_cast<std::size_t>(at - base);
    // Compares with what is left of the view rather than adding to the address, which could
    // overflow. At offset 8000 of an 8192-byte view 192 bytes remain, so a size of 200 is refused.
    if (size > view->second.length - begin)
        return false;
    const auto pages = m.committedPages.find(view->second.section);
    if (pages == m.committedPages.end())
        return true;
    const std::size_t page = pageSize();
    // Visits each page the range touches. With 4096-byte pages, offset 4000 and size 200 check
    // pages 0 and 1, since 4096 lies below 4200 and 8192 does not. A size of zero checks nothing.
    for (std::size_t index = begin / page; size > 0 && index * page < begin + size; ++index) {
        if (index >= pages->second.size() || !pages->second[index])
            return false;
    }
    return true;
}

// A null handle is counted and ignored. Views mapped through the handle stay valid.
void closeSection(SectionHandle handle) {
    enter(hostctl::Call::CloseSection);
    auto* section = static_cast<SectionRecord*>(handle);
    if (section == nullptr)
        return;
    close(section->fd);
    delete section;
}

int16_t asyncKeyState(int virtualKey) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (enterLocked(m, hostctl::Call::AsyncKeyState))
        return 0;
    // Codes outside 0 to 255 read as a key that is up.
    if (virtualKey < 0 || virtualKey >= static_cast<int>(m.keys.size()))
        return 0;
    // Only the high bit is used, the one GetAsyncKeyState sets while a key is down. As int16_t the
    // value is negative, so callers may test the bit or the sign.
    return m.keys[static_cast<std::size_t>(virtualKey)] ? static_cast<int16_t>(0x8000) : int16_t{0};
}

// On failure x and y keep what the caller had in them.
bool cursorPosition(int32_t& x, int32_t& y) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (enterLocked(m, hostctl::Call::CursorPosition))
        return false;
    x = m.cursorX;
    y = m.cursorY;
    return true;
}

uint64_t tickCount64() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // The result is dropped because a tick has no failure value: failCall has no effect here and
    // the call is only counted. localTime works the same way.
    enterLocked(m, hostctl::Call::TickCount);
    return m.tick;
}

LocalTime localTime() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    enterLocked(m, hostctl::Call::LocalTime);
    return m.time;
}

std::string executablePath() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (enterLocked(m, hostctl::Call::ExecutablePath))
        return {};
    // One less than kMaxPath, as GetModuleFileNameA needs the last place of its buffer for the
    // terminator.
    return m.executablePath.substr(0, kMaxPath - 1);
}

bool documentsFolder(std::string& path) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (enterLocked(m, hostctl::Call::DocumentsFolder))
        return false;
    // Checked after the failure setting, so a lookup that was set to fail is not added to the
    // loader lock count.
    if (m.inLoaderLock) {
        ++m.lookupsInLoaderLock;
        return false;
    }
    path = m.documentsFolder;
    return true;
}

bool expandEnvironment(const char* text, std::string& expanded, std::size_t capacity) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (enterLocked(m, hostctl::Call::ExpandEnvironment) || text == nullptr)
        return false;
    // Windows' rules: %NAME% with a known name is replaced; an unknown name
    // or an unclosed '%' is copied as written.
    const std::string source = text;
    std::string result;
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t open = source.find('%', at);
        if (open == std::string::npos) {
            result.append(source, at, std::string::npos);
            break;
        }
        result.append(source, at, open - at);
        const std::size_t close = source.find('%', open + 1);
        if (close == std::string::npos) {
            result.append(source, open, std::string::npos);
            break;
        }
        // Lookup ignores case because names are stored in upper case. A known name is replaced; an
        // unknown one is copied with both percent signs.
        const auto found = m.environment.find(upper(source.substr(open + 1, close - open - 1)));
        // The first test leaves "%%", an empty name, as written.
        if (close > open + 1 && found != m.environment.end())
            result += found->second;
        else
            result.append(source, open, close - open + 1);
        // Scanning resumes behind the closing '%', which therefore cannot open another name: in
        // "%NOPE%USERPROFILE%" the unknown %NOPE% is copied, then USERPROFILE as plain text, then
        // the last '%' as an unclosed one.
        at = close + 1;
    }
    // The terminator counts toward the capacity: a capacity of 10 admits 9 characters. A longer
    // result fails and leaves expanded unchanged.
    if (result.size() + 1 > capacity)
        return false;
    expanded = result;
    return true;
}

void createFolder(const std::string& path) {
    if (enter(hostctl::Call::CreateFolder))
        return;
    // Creates one level only; the parent must exist. The outcome is not reported, and a folder
    // already there stays as it is.
    mkdir(hostctl::hostPath(path).c_str(), 0777);
}

// Reads the whole file. contents changes only on success and unreadable is written only on
// failure, so callers should look at it only after a false return.
bool readFile(const std::string& path, std::string& contents, bool* unreadable) {
    const std::string hostFile = hostctl::hostPath(path);
    // A refusal from the simulated machine (a failing call, a holder without
    // read sharing) meets the file where it is; an open that fails tells why.
    const auto failed = [&](int openError) {
        if (unreadable != nullptr)
            *unreadable = !absentAfterFailedRead(hostFile, openError);
        return false;
    };
    if (enter(hostctl::Call::ReadFile) || heldAgainst(hostFile, Access::Read))
        return failed(0);
    const int fd = open(hostFile.c_str(), O_RDONLY);
    if (fd < 0)
        return failed(errno);
    std::string result;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // A folder ends up here: Linux opens it for reading, but read refuses it. stat then
        // reports it with the directory attribute.
        if (got < 0) {
            close(fd);
            return failed(0);
        }
        if (got == 0)
            break;
        result.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    contents = std::move(result);
    return true;
}

bool appendFile(const std::string& path, const char* data, std::size_t size) {
    if (enter(hostctl::Call::AppendFile))
        return false;
    // O_APPEND puts each write at the current end of the file, even when another process appends
    // to it too.
    const int fd = open(hostctl::hostPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data, size);
    // close comes first in the expression so that the descriptor is released after a failed write
    // as well.
    return close(fd) == 0 && written;
}

// Writes the new content to a ".tmp" file beside the target and then renames it over the target,
// so until the rename the old file stays complete. Each failure after the temporary file was
// opened removes it again.
WriteResult replaceFile(const std::string& path, const char* data, std::size_t size) {
    waitWhileWritesHeld();
    if (enter(hostctl::Call::ReplaceFileOpen))
        return WriteResult::CannotOpen;
    const std::string target = hostctl::hostPath(path);
    const std::string temporary = target + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return WriteResult::CannotOpen;
    // The steps stop at the first failure, so FlushFile is counted only when all the data was
    // written.
    bool ok = writeAll(fd, data, size) && !enter(hostctl::Call::FlushFile) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // enter is called before ok is tested, so this call is counted even when the write or the
    // flush has already failed.
    ok = !enter(hostctl::Call::ReplaceFileWrite) && ok;
    // Wine answers a holder without delete sharing with 5; Windows may say 32.
    const uint32_t error = heldAgainst(target, Access::Delete) ? platform::rules::kErrorAccessDenied : replaceError();
    // The simulated error applies only when the temporary file was written in full; otherwise the
    // result is WriteFailed.
    if (ok && error != 0) {
        unlink(temporary.c_str());
        return platform::rules::replaceFailure(error);
    }
    if (ok && rename(temporary.c_str(), target.c_str()) == 0)
        return WriteResult::Ok;
    unlink(temporary.c_str());
    return WriteResult::WriteFailed;
}

// Overwrites the target itself, creating it if it is missing. Unlike replaceFile it has no old
// copy to fall back on: a failure midway can leave new bytes followed by old ones.
WriteResult rewriteFile(const std::string& path, const char* data, std::size_t size) {
    waitWhileWritesHeld();
    const std::string target = hostctl::hostPath(path);
    if (path.empty() || heldAgainst(target, Access::Write))
        return WriteResult::CannotOpen;
    // Opened without O_TRUNC, so a RewriteFile failure leaves an existing file's content
    // untouched.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return WriteResult::CannotOpen;
    // Cutting comes after writing: 60 new bytes over an old 100 replace the first 60, then
    // ftruncate drops the other 40. Without it the old tail would remain.
    bool ok = !enter(hostctl::Call::RewriteFile) && writeAll(fd, data, size) &&
              ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok ? WriteResult::Ok : WriteResult::WriteFailed;
}

// Runs the work on a detached thread. The context pointer must stay valid until the work is done,
// and the work must not throw: the try covers only the start of the thread, and an exception
// leaving the thread ends the process.
bool submitWork(WorkFunction work, void* context) {
    Machine& m = machine();
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.inLoaderLock)
            ++m.threadCallsInLoaderLock;
        if (enterLocked(m, hostctl::Call::SubmitWork))
            return false;
        // Raised before the thread exists. If the thread raised it itself, a reset could see zero
        // and take the root folder away from under work about to start.
        ++m.moduleReferences;
    }
    try {
        std::thread([work, context] {
            work(context);
            Machine& pool = machine();
            std::lock_guard<std::mutex> lock(pool.mutex);
            --pool.moduleReferences;
            pool.changed.notify_all();
        }).detach();
    } catch (...) {
        // The thread could not be started, so no one else will give back the reference taken
        // above.
        std::lock_guard<std::mutex> lock(m.mutex);
        --m.moduleReferences;
        return false;
    }
    return true;
}

// The caller holds the lock, which is released while waiting and held again on return. Wakes can
// be spurious, so the caller has to check its own condition in a loop.
void waitCondition(Condition& condition, Lock& lock) {
    {
        // The inner scope lets go of the machine's mutex before the wait; holding it would block
        // every other simulated call.
        Machine& m = machine();
        std::lock_guard<std::mutex> guard(m.mutex);
        if (m.inLoaderLock)
            ++m.threadCallsInLoaderLock;
    }
    pthread_cond_wait(&condition.cond, lock.m.native_handle());
}

void wakeAllWaiting(Condition& condition) {
    pthread_cond_broadcast(&condition.cond);
}

}  // namespace platform

namespace hostctl {

// Lets held writers go and waits for all submitted work before anything is cleared, so no thread
// writes into a root that is being removed. Submitted work must not call it: it would wait for its
// own reference.
void reset() {
    Machine& m = machine();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.writesHeld = false;
    m.changed.notify_all();
    m.changed.wait(lock, [&m] { return m.moduleReferences == 0; });
    resetLocked(m);
}

uint64_t moduleReferences() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.moduleReferences;
}

// Does not release held writes. Work blocked at that gate keeps this waiting until
// holdWrites(false).
void waitForIdleWork() {
    Machine& m = machine();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.changed.wait(lock, [&m] { return m.moduleReferences == 0; });
}

uint64_t threadCallsInLoaderLock() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.threadCallsInLoaderLock;
}

// Stops writers that reach the gate from now on; one already past it finishes its write.
void holdWrites(bool hold) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.writesHeld = hold;
    m.changed.notify_all();
}

bool writesHeld() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.writesHeld;
}

// Blocks until at least this many writers stand at the gate together, so a test can act at a
// moment when they are known to be stopped.
void waitForHeldWrites(uint64_t count) {
    Machine& m = machine();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.changed.wait(lock, [&m, count] { return m.writesWaiting >= count; });
}

std::string root() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.root;
}

// Takes no lock, so it can be called with the mutex held, as holdFile does. A drive letter is
// kept: "C:\\a" becomes "C:/a", which Linux takes as a relative path.
std::string hostPath(const std::string& windowsPath) {
    std::string path = windowsPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void setExecutablePath(const std::string& path) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.executablePath = path;
}

// Sets only what documentsFolder returns; no folder is created.
void setDocumentsFolder(const std::string& path) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.documentsFolder = path;
}

void setEnvironment(const std::string& name, const std::string& value) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.environment[upper(name)] = value;
}

void clearEnvironment(const std::string& name) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.environment.erase(upper(name));
}

void setKey(int virtualKey, bool down) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (virtualKey >= 0 && virtualKey < static_cast<int>(m.keys.size()))
        m.keys[static_cast<std::size_t>(virtualKey)] = down;
}

void releaseAllKeys() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.keys.fill(false);
}

void setCursor(int32_t x, int32_t y) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.cursorX = x;
    m.cursorY = y;
}

void setTick(uint64_t milliseconds) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.tick = milliseconds;
}

void advanceTick(uint64_t milliseconds) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.tick += milliseconds;
}

void setLocalTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t milliseconds) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Carries the current date over, just as setLocalDate leaves the time of day alone.
    m.time = platform::LocalTime{hour, minute, second, milliseconds, m.time.year, m.time.month, m.time.day};
}

void setLocalDate(uint16_t year, uint16_t month, uint16_t day) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.time.year = year;
    m.time.month = month;
    m.time.day = day;
}

void holdFile(const std::string& path, bool shareWrite, bool shareDelete, bool shareRead) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Nothing is opened; the record only makes the file calls refuse. A second hold on the same
    // path replaces the first.
    m.fileHolders[hostPath(path)] = FileHolder{shareWrite, shareDelete, shareRead};
}

void failReplaceWith(uint32_t windowsError) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.replaceError = windowsError;
}

void releaseFile(const std::string& path) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.fileHolders.erase(hostPath(path));
}

// The flag belongs to the whole process, not to a thread: calls other threads make while it is set
// are treated as being inside the lock too.
void setInLoaderLock(bool inside) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.inLoaderLock = inside;
}

bool inLoaderLock() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.inLoaderLock;
}

uint64_t folderLookupsInLoaderLock() {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.lookupsInLoaderLock;
}

void failCall(Call call, bool fail) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.failing[static_cast<std::size_t>(call)] = fail;
}

uint64_t callCount(Call call) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.calls[static_cast<std::size_t>(call)];
}

uint8_t* createSection(const std::wstring& name, std::size_t size) {
    // mmap does not accept a length of zero.
    if (size == 0)
        return nullptr;
    const std::string shmName = sectionName(name);
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // A second creation under the same name starts a fresh section, as when
    // the peer restarted after everyone had let go of the old one.
    shm_unlink(shmName.c_str());
    const int fd = shm_open(shmName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0)
        return nullptr;
    void* view = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The view keeps the memory alive, so the descriptor is not needed any longer.
    close(fd);
    if (view == MAP_FAILED) {
        shm_unlink(shmName.c_str());
        return nullptr;
    }
    m.createdSections.insert(shmName);
    // A fresh section starts as an ordinary one with full access. setSectionAccess therefore has
    // to come after the creation, or its setting is lost here.
    m.committedPages.erase(shmName);
    m.sectionAccess.erase(shmName);
    m.creatorViews.emplace_back(view, size);
    return static_cast<uint8_t*>(view);
}

uint8_t* createReservedSection(const std::wstring& name, std::size_t size) {
    uint8_t* view = createSection(name, size);
    if (view == nullptr)
        return nullptr;
    // Locked only now because createSection takes the mutex itself. It also has to run first,
    // since it erases the page record set below.
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // One flag for each page, none committed: 5000 bytes on 4096-byte pages give two. The
    // creator's view is not in m.views, so it is never protected and stays writable throughout.
    m.committedPages[sectionName(name)].assign(pageRounded(size) / pageSize(), false);
    return view;
}

void setSectionAccess(const std::wstring& name, SectionAccess access) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Checked when a section is opened; handles and views that already exist keep their access.
    m.sectionAccess[sectionName(name)] = access;
}

void commitSection(const std::wstring& name, std::size_t offset, std::size_t length) {
    const std::string shmName = sectionName(name);
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    const auto found = m.committedPages.find(shmName);
    if (found == m.committedPages.end() || length == 0)
        return;
    const std::size_t page = pageSize();
    // Marks each page the range touches, even partly: offset 4000 and length 200 commit pages 0
    // and 1 of 4096 bytes. Pages past the end are ignored, and there is no way back to reserved
    // short of a new section or a reset.
    for (std::size_t index = offset / page; index * page < offset + length && index < found->second.size(); ++index)
        found->second[index] = true;
    // Protection belongs to each mapping, so every view of this section has to be updated. Later
    // views get theirs in mapSection.
    for (auto& view : m.views) {
        if (view.second.section == shmName)
            protectViewLocked(m, const_cast<void*>(view.first), view.second);
    }
}

// Later opens fail, while open handles and mapped views go on working. The page record is kept
// because views still mapped depend on it.
void destroySection(const std::wstring& name) {
    const std::string shmName = sectionName(name);
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.mutex);
    shm_unlink(shmName.c_str());
    m.createdSections.erase(shmName);
}

}  // namespace hostctl

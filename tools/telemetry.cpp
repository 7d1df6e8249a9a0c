// tamsell-telemetry: plays iRacing's telemetry section with the variables the
// layer looks up and a scripted head motion, so that car mode can be tried
// without the simulator.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "irsdk_layout.h"
#include "section.h"

namespace {

using Clock = std::chrono::steady_clock;

// The defaults quoted here repeat the initial values in Options, and the ranges repeat the checks
// in parseOptions; both have to be kept in step by hand.
constexpr const char* kUsage =
    "Usage: tamsell-telemetry [options]\n"
    "\n"
    "Plays iRacing's telemetry for Tamsell Overlay: creates the shared-memory\n"
    "section Local\\IRSDKMemMapFileName with the variables DriverHeadPosX/Y/Z,\n"
    "DriverHeadOrientation and PlayerCar_CarIdx, and writes a new value buffer\n"
    "--hz times a second (rotating through --buffers buffers, tick counts\n"
    "growing) with the head moving as --motion says.\n"
    "\n"
    "Options:\n"
    "  --motion M       still, sway (DriverHeadPosZ swings: side to side),\n"
    "                   surge (DriverHeadPosX: fore and aft), bob\n"
    "                   (DriverHeadPosY: up and down) or circle (X and Z go\n"
    "                   round); default sway\n"
    "  --pos X,Y,Z      the head's rest position in metres (default 0,0,0)\n"
    "  --amplitude A    metres of the motion (default 0.05)\n"
    "  --period P       seconds of one swing (default 4)\n"
    "  --hz N           updates per second (default 60)\n"
    "  --buffers N      value buffers, 1..4 (default 3)\n"
    "  --car-idx N      value of PlayerCar_CarIdx (default 0)\n"
    "  --omit NAME      leave a variable out of the table (repeatable)\n"
    "  --seconds S      how long to run (default 30; 0 = until Ctrl+C)\n"
    "  --force          write into the section even when it exists already\n"
    "                   (it may be iRacing's own: by default the tool refuses)\n"
    "  --verbose        one line per update (default: one a second)\n"
    "  --version        the version\n"
    "  --help, -h, /?   this text\n";

enum class Motion { Still, Sway, Surge, Bob, Circle };

// The initial values are the defaults: parseOptions overwrites just what the command line names,
// so running without arguments is valid.
struct Options {
    Motion motion = Motion::Sway;
    tools::Triple pos{};
    double amplitude = 0.05;
    double period = 4;
    double hz = 60;
    // writeTick divides by this, so it must not be 0; parseOptions keeps it in 1..4.
    int buffers = 3;
    std::int32_t carIdx = 0;
    std::vector<std::string> omit;
    double seconds = 30;
    bool force = false;
    bool verbose = false;
};

// One row of the variable table. writeTick reaches the rows of kVariables by position (0 to 2 the
// head position, 3 the orientation, 4 the car index), so reordering them means changing writeTick
// too.
struct Variable {
    const char* name;
    irsdk::VarType type;
    std::int32_t offset;  // within a value buffer
    // Counts elements, not bytes: the orientation's 3 floats take 12 bytes from offset 12, which
    // is why the next variable starts at 24.
    std::int32_t count;
    const char* description;
    const char* unit;
};

// Offsets within a value buffer.
constexpr Variable kVariables[] = {
    {"DriverHeadPosX", irsdk::VarType::Float, 0, 1, "Driver's head position, fore and aft", "m"},
    {"DriverHeadPosY", irsdk::VarType::Float, 4, 1, "Driver's head position, up and down", "m"},
    {"DriverHeadPosZ", irsdk::VarType::Float, 8, 1, "Driver's head position, side to side", "m"},
    {"DriverHeadOrientation", irsdk::VarType::Float, 12, 3, "Driver's head pitch, yaw and roll", "rad"},
    {"PlayerCar_CarIdx", irsdk::VarType::Int, 24, 1, "Index of the player's car", ""},
};

// The table may grow from 4096 up to the first buffer at 65536. Buffer b starts at 65536 + b *
// 4096, so four buffers end at 81920, and a value buffer must hold its variables within 4096
// bytes.
constexpr std::size_t kVarTable = 0x1000;
constexpr std::size_t kFirstBuffer = 0x10000;
constexpr std::int32_t kBufferLength = 0x1000;

int usageError(const std::string& message) {
    return tools::usageError("tamsell-telemetry", message);
}

using tools::say;

std::string fixed6(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// %g drops trailing zeros and turns to exponents for large values: 0.05 stays 0.05, 3600 stays
// 3600, and 10000000 reads 1e+07.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// True means run. False means leave with `exitCode`, which is 0 after the usage text; the text or
// the error has been printed by then, so the caller adds nothing.
bool parseOptions(const std::vector<std::string>& arguments, Options& options, int& exitCode) {
    const int argc = int(arguments.size());
    // Steps `i` onto the value so that the loop moves past it; null when the option came last. The
    // pointer refers into `arguments` and is good as long as that vector is.
    auto value = [&](int& i) -> const char* { return i + 1 < argc ? arguments[std::size_t(++i)].c_str() : nullptr; };
    // Both bounds are inclusive, and a NaN fails because its comparisons are false. `out` is
    // written on success alone, so a failed option leaves the old value in place.
    auto number = [&](int& i, const char* what, double low, double high, double& out) {
        const char* text = value(i);
        auto parsed = text ? tools::parseNumber(text) : std::nullopt;
        if (!parsed || !(*parsed >= low && *parsed <= high)) {
            exitCode = usageError(std::string(what) + " needs a number in [" + numberText(low) + ", " +
                                  numberText(high) + "]");
            return false;
        }
        out = *parsed;
        return true;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string& arg = arguments[std::size_t(i)];
        double parsed = 0;
        if (tools::isHelpArgument(arg)) {
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        } else if (arg == "--version") {
            exitCode = tools::printVersion("tamsell-telemetry");
            return false;
        } else if (arg == "--motion") {
            const char* text = value(i);
            // A missing value becomes an empty name, which matches no motion and so ends in the
            // same error as a misspelt one.
            std::string name = text ? text : "";
            if (name == "still")
                options.motion = Motion::Still;
            else if (name == "sway")
                options.motion = Motion::Sway;
            else if (name == "surge")
                options.motion = Motion::Surge;
            else if (name == "bob")
                options.motion = Motion::Bob;
            else if (name == "circle")
                options.motion = Motion::Circle;
            else
                return exitCode = usageError("--motion is one of still, sway, surge, bob, circle"), false;
        } else if (arg == "--pos") {
            const char* text = value(i);
            auto pos = text ? tools::parseTriple(text) : std::nullopt;
            // The comma expression first stores the exit code and then yields false, which is what
            // the function returns.
            if (!pos)
                return exitCode = usageError("--pos needs X,Y,Z in metres, for example 0.1,0.6,-0.05"), false;
            options.pos = *pos;
        } else if (arg == "--amplitude") {
            if (!number(i, "--amplitude", 0, 10, options.amplitude))
                return false;
        } else if (arg == "--period") {
            if (!number(i, "--period", 0.01, 3600, options.period))
                return false;
        } else if (arg == "--hz") {
            if (!number(i, "--hz", 0.1, 1000, options.hz))
                return false;
        } else if (arg == "--buffers") {
            // `parsed` is compared after the range check has passed. 3 is accepted; 2.5 lies in
            // the range but is refused by the floor test, so the cast to int loses nothing.
            if (!number(i, "--buffers", 1, irsdk::kMaxBuffers, parsed) || parsed != std::floor(parsed))
                return exitCode = usageError("--buffers needs a whole number in 1..4"), false;
            options.buffers = int(parsed);
        } else if (arg == "--car-idx") {
            const char* text = value(i);
            auto idx = text ? tools::parseInteger(text) : std::nullopt;
            // The range is checked on the parsed integer before it is narrowed to 32 bits.
            if (!idx || *idx < 0 || *idx > 63)
                return exitCode = usageError("--car-idx needs a number in 0..63"), false;
            options.carIdx = std::int32_t(*idx);
        } else if (arg == "--omit") {
            const char* text = value(i);
            // `text` is tested before it becomes a std::string, since building one from null is
            // undefined. `known` can be true just when `text` is not null, which also makes the
            // push_back below valid. The match is exact, including case.
            bool known = false;
            for (const Variable& v : kVariables)
                known = known || (text && v.name == std::string(text));
            if (!known)
                return exitCode = usageError("--omit takes one of the five variable names"), false;
            options.omit.push_back(text);
        } else if (arg == "--seconds") {
            if (!number(i, "--seconds", 0, 1e7, options.seconds))
                return false;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return exitCode = usageError("unknown argument " + arg), false;
        }
    }
    return true;
}

// Compares contents, not pointers, because one side is a std::string. Naming a variable twice with
// --omit changes nothing.
bool isOmitted(const Options& options, const char* name) {
    for (const std::string& omit : options.omit)
        if (omit == name)
            return true;
    return false;
}

// Every value the tick wrote, by its variable's name; omitted variables are
// not in the table and so not shown.
std::string valuesText(const Options& options, const tools::Triple& head) {
    std::string text;
    // The space goes in front of an entry when there is text already, so leaving out the first
    // variable does not leave a leading blank.
    auto add = [&](const char* name, const std::string& value) {
        if (isOmitted(options, name))
            return;
        text += std::string(text.empty() ? "" : " ") + name + "=" + value;
    };
    add("DriverHeadPosX", fixed6(head.x));
    add("DriverHeadPosY", fixed6(head.y));
    add("DriverHeadPosZ", fixed6(head.z));
    // Fixed text, matching the zeros that writeTick stores for the orientation. If that ever
    // varies, this line has to follow.
    add("DriverHeadOrientation", "0.000000,0.000000,0.000000");
    add("PlayerCar_CarIdx", std::to_string(options.carIdx));
    return text;
}

// Depends on `t` and the options alone and keeps no state, so errors do not build up over a long
// run. With period 4 and amplitude 0.05, sway is at rest at t = 0, at Z +0.05 at t = 1 and at Z
// -0.05 at t = 3.
tools::Triple headAt(const Options& options, double t) {
    constexpr double kTwoPi = 6.283185307179586;
    // The period is at least 0.01 after parsing, so this does not divide by zero.
    double phase = kTwoPi * t / options.period;
    double a = options.amplitude;
    tools::Triple p = options.pos;
    switch (options.motion) {
        case Motion::Still:
            break;
        case Motion::Sway:
            p.z += float(a * std::sin(phase));
            break;
        case Motion::Surge:
            p.x += float(a * std::sin(phase));
            break;
        case Motion::Bob:
            p.y += float(a * std::sin(phase));
            break;
        // Sine on X and cosine on Z keep the head at distance `a` from the rest position. It
        // therefore starts at Z + a instead of at rest, and reaches X + a a quarter period later.
        case Motion::Circle:
            p.x += float(a * std::sin(phase));
            p.z += float(a * std::cos(phase));
            break;
    }
    return p;
}

// Copies at most capacity - 1 bytes and writes no terminator: the zero after the text comes from
// the memset in writeLayout, so the field must have been cleared. A 5-byte field keeps 4
// characters. The capacity must not be 0, or the subtraction wraps.
void writeText(std::uint8_t* field, std::size_t capacity, const char* text) {
    std::size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(field, text, length);
}

// Header and variable table; value buffers start out empty (tick -1).
std::string writeLayout(std::uint8_t* view, const Options& options) {
    // Clears the header, the table and the room for the largest number of buffers, whatever
    // --buffers says. This also sets the status word to 0 until the layout is complete, and with
    // --force it wipes what the existing section held there.
    std::memset(view, 0, kFirstBuffer + std::size_t(kBufferLength) * irsdk::kMaxBuffers);
    std::string listed;
    std::int32_t count = 0;
    for (const Variable& v : kVariables) {
        bool omitted = false;
        for (const std::string& name : options.omit)
            omitted = omitted || name == v.name;
        if (omitted)
            continue;
        // Records are placed by `count`, not by row, so an omitted variable leaves no gap in the
        // table. The offsets in the buffer do not move: without DriverHeadPosX, DriverHeadPosY is
        // record 0 but still at offset 4.
        std::uint8_t* record = view + kVarTable + std::size_t(count) * irsdk::kVarRecordBytes;
        irsdk::writeInt(record, irsdk::kVarType, std::int32_t(v.type));
        irsdk::writeInt(record, irsdk::kVarOffset, v.offset);
        irsdk::writeInt(record, irsdk::kVarCountField, v.count);
        writeText(record + irsdk::kVarName, irsdk::kVarNameBytes, v.name);
        writeText(record + irsdk::kVarDescription, irsdk::kVarDescriptionBytes, v.description);
        writeText(record + irsdk::kVarUnit, irsdk::kVarUnitBytes, v.unit);
        listed += std::string(v.name) + "@" + std::to_string(v.offset) + " ";
        ++count;
    }
    irsdk::writeInt(view, irsdk::kVersion, 2);
    // The field holds an integer, so a rate of 59.94 is written as 60; the loop in main still runs
    // at the exact rate.
    irsdk::writeInt(view, irsdk::kTickRate, std::int32_t(std::lround(options.hz)));
    // Written after the loop because omitted variables are not counted: one --omit leaves 4.
    irsdk::writeInt(view, irsdk::kVarCount, count);
    irsdk::writeInt(view, irsdk::kVarTableOffset, std::int32_t(kVarTable));
    irsdk::writeInt(view, irsdk::kBufferCount, options.buffers);
    irsdk::writeInt(view, irsdk::kBufferLength, kBufferLength);
    // Descriptors are filled for the maximum number of buffers, though the header announces just
    // the ones in use. Tick -1 is below the first real tick, 1, so an unwritten buffer loses to a
    // written one. Buffer 2 gets offset 65536 + 2 * 4096 = 73728.
    for (int b = 0; b < irsdk::kMaxBuffers; ++b) {
        irsdk::writeInt(view, irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * b + irsdk::kDescriptorTick, -1);
        irsdk::writeInt(view, irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * b + irsdk::kDescriptorOffset,
                        std::int32_t(kFirstBuffer) + b * kBufferLength);
    }
    // The status turns to 1 last, with release order, so a reader that loads it with acquire and
    // sees 1 also sees the finished header and table. Moving it up would announce a layout still
    // being written.
    std::atomic_thread_fence(std::memory_order_release);
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(view + irsdk::kStatus))
        .store(1, std::memory_order_release);
    return std::to_string(count) + " variables: " + listed + "(offsets within a buffer)";
}

// Values first, then the buffer's tick count: a reader that picks the buffer
// with the greatest tick count never sees it half written.
void writeTick(std::uint8_t* view, const Options& options, std::int32_t tick, const tools::Triple& head) {
    // Successive ticks go to different buffers when there are several: with 3, ticks 1, 2, 3 and 4
    // land in buffers 1, 2, 0 and 1. The newest values thus stay untouched while the next ones are
    // written. With one buffer, the same one is rewritten at each tick.
    int b = tick % options.buffers;
    std::uint8_t* buffer = view + kFirstBuffer + std::size_t(b) * kBufferLength;
    float values[3] = {head.x, head.y, head.z};
    // Rows 0 to 2 hold X, Y and Z in that order. The values are stored even for omitted variables;
    // those are missing from the table, not from the buffer.
    for (int i = 0; i < 3; ++i)
        std::memcpy(buffer + kVariables[i].offset, &values[i], 4);
    float orientation[3] = {0, 0, 0};
    std::memcpy(buffer + kVariables[3].offset, orientation, sizeof orientation);
    irsdk::writeInt(buffer, std::size_t(kVariables[4].offset), options.carIdx);
    // The release store keeps the plain writes above from becoming visible after the new tick
    // count to a reader that loads it with acquire.
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(view + irsdk::kBufferDescriptors +
                                                                   irsdk::kDescriptorBytes * b +
                                                                   irsdk::kDescriptorTick))
        .store(tick, std::memory_order_release);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!parseOptions(tools::commandArguments(argc, argv), options, exitCode))
        return exitCode;

    // Installed before the section exists, so there is no moment in which the section has been
    // made but a stop request goes unhandled.
    tools::installStopHandlers();
    tools::Section section;
    std::string error;
    if (!tools::createSection(irsdk::kSectionName, irsdk::kSectionBytes, section, error))
        return tools::failure("tamsell-telemetry",
                              "cannot create " + tools::printable(irsdk::kSectionName) + ": " + error);
    // The refusal has to come before writeLayout, which would wipe the data of the program that
    // owns the section. Closing here releases this process's own mapping and leaves the name
    // alone, as `created` is false.
    if (section.existed && !options.force) {
        tools::closeSection(section);
        return tools::failure("tamsell-telemetry", tools::printable(irsdk::kSectionName) +
                                                       " exists already: iRacing (or another copy of this tool) may "
                                                       "be running. Nothing was written; give --force to write into "
                                                       "it anyway.");
    }
    auto* view = static_cast<std::uint8_t*>(section.view);
    say(std::string(section.existed ? "opened existing section " : "created section ") +
        tools::printable(irsdk::kSectionName) + ", " + std::to_string(section.size) + " bytes");
    say(writeLayout(view, options));
    // Zero seconds would put `end` at `start`; the flag keeps the loop from stopping after its
    // first tick.
    bool forever = options.seconds == 0;
    say(std::to_string(options.buffers) + " value buffers, " + numberText(options.hz) + " updates a second, " +
        (forever ? std::string("until stopped") : "for " + numberText(options.seconds) + " s"));

    // The one time base: due times are worked out from it and the tick number, not by adding to
    // the previous one, so rounding and late wake-ups do not add up.
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto period = std::chrono::duration<double>(1.0 / options.hz);
    std::int32_t tick = 0;
    auto nextReport = start;
    do {
        ++tick;
        // Tick 1 is due at the start itself. The head is computed for the due time, not the
        // current time, so a late update does not distort the motion: at 60 Hz, tick 61 stands for
        // t = 1 s however late it is written.
        auto due = start + std::chrono::duration_cast<Clock::duration>(period * (tick - 1));
        tools::Triple head = headAt(options, std::chrono::duration<double>(due - start).count());
        writeTick(view, options, tick, head);
        // `nextReport` begins at the start time, so the first tick is reported at once.
        if (options.verbose || Clock::now() >= nextReport) {
            say("tick " + std::to_string(tick) + " in buffer " + std::to_string(tick % options.buffers) + ": " +
                valuesText(options, head));
            // Skips the seconds that have already gone by, so a long pause is followed by one line
            // instead of a burst.
            while (nextReport <= Clock::now())
                nextReport += std::chrono::seconds(1);
        }
        // Stops without waiting when the next tick would fall on the end or later. --hz 10
        // --seconds 1 writes ticks 1 to 10, due at 0 to 0.9 s, and leaves the loop straight after
        // the tenth. As the test comes after the write, even a very short run writes one tick.
        auto next = start + std::chrono::duration_cast<Clock::duration>(period * tick);
        if (!forever && next >= end)
            break;
    } while (tools::sleepUntil(start + std::chrono::duration_cast<Clock::duration>(period * tick)));

    // Undoes the 1 from writeLayout, so that readers which still have the section mapped can see
    // that the updates have ended. It must come before closeSection, after which `view` is no
    // longer valid.
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(view + irsdk::kStatus))
        .store(0, std::memory_order_release);
    tools::closeSection(section);
    say(std::string(tools::stopRequested() ? "stopped" : "done") + " after tick " + std::to_string(tick) +
        ", section closed");
    tools::stopHandled();
    return 0;
}

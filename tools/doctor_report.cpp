// From a registry snapshot and what the files say to the report's lines and
// problems.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "doctor_checks.h"

namespace doctor {

namespace {

// 1 MiB, 1048576 bytes. A longer manifest reaches the JSON reader cut short, so it is likely to be
// reported as bad; checkLayerKey then compares the file's size with the bytes read and adds the
// size to the error.
constexpr std::size_t kManifestLimit = 1 << 20;
// Headers of a DLL: the PE header sits within the first few hundred bytes
// of any linker's output; 64 KiB leaves room for a long DOS stub.
constexpr std::size_t kPeHeadLimit = 64 << 10;
// The end of the log holds the last run; a run that logged more than this
// is summarised from where the bytes start.
constexpr std::size_t kLogTailLimit = 8 << 20;

const char* hiveName(Hive hive) {
    return hive == Hive::LocalMachine ? "HKLM" : "HKCU";
}

// The result is shown in the report and also pasted into reg commands, so it must stay a path that
// reg.exe accepts. CurrentUser with implicit gives
// HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit.
std::string keyPath(Hive hive, bool implicit) {
    return std::string(hiveName(hive)) + "\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\" +
           (implicit ? "Implicit" : "Explicit");
}

// The text goes through printable before the quotes are put round it, because value names, paths
// and variable contents come from outside and end up in the report.
std::string quoted(const std::string& text) {
    std::string out(1, '"');
    out += printable(text);
    out += '"';
    return out;
}

// /f suppresses the confirmation prompt. /reg:64 is added for HKLM because Windows redirects
// HKLM\SOFTWARE for 32-bit programs, and without it a 32-bit prompt would look for the value in
// the wrong view.
std::string removeCommand(Hive hive, bool implicit, const std::string& name) {
    return "reg delete \"" + keyPath(hive, implicit) + "\" /v " + quoted(name) + " /f" +
           (hive == Hive::LocalMachine ? " /reg:64" : "");
}

// Writes 1 over the value instead of deleting it: checkLayerKey takes 0 as enabled and any other
// number as disabled. The registration stays, so the layer can be switched on again by writing 0.
std::string disableCommand(Hive hive, bool implicit, const std::string& name) {
    return "reg add \"" + keyPath(hive, implicit) + "\" /v " + quoted(name) + " /t REG_DWORD /d 1 /f" +
           (hive == Hive::LocalMachine ? " /reg:64" : "");
}

// Carries the growing report through the checks. The lines and the problems are separate lists,
// each in the order in which the checks append to it. Machine is held by reference and must
// outlive this object.
struct Diagnosis {
    const Machine& machine;
    Report report;

    void line(const std::string& text) { report.lines.push_back(text); }
    void problem(bool serious, const std::string& what, const std::string& advice, const std::string& fix = {},
                 bool fixNeedsAdmin = false) {
        report.problems.push_back({serious, what, advice, fix, fixNeedsAdmin});
    }
};

// Starts as a failure: ok has to be earned, so each early return in checkLibrary that leaves it
// alone reports a library that cannot be used, with fault filled in for the problem text.
struct LibraryState {
    bool checked = false;  // a path the loader uses as it is
    bool ok = false;       // present and a 64-bit DLL
    bool signatureOk = false;
    bool missing = false;  // the loader skips the layer; otherwise a library not ok fails to load
    std::string text;
    std::string fault;  // why not ok, for the problem line
};

// "library OK (64-bit DLL); signed" and the like.
LibraryState checkLibrary(const Machine& machine, const std::string& manifestPath, const std::string& libraryPath) {
    LibraryState state;
    const std::string path = resolveLibraryPath(manifestPath, libraryPath);
    // An empty path means that the name is left to Windows to find. There is no file to open, so
    // ok and signatureOk are set to keep the callers from reporting a problem, while checked stays
    // false to show that nothing was looked at.
    if (path.empty()) {
        state.text = "library " + quoted(libraryPath) + " taken from the DLL search path (not checked)";
        state.ok = true;
        state.signatureOk = true;
        return state;
    }
    state.checked = true;
    // The head is enough for the headers, and the whole file's size is handed to checkPe beside
    // it, since a signature usually lies at the end of the file, far beyond these bytes.
    const FileRead file = machine.readFile(path, kPeHeadLimit, ReadPart::Head);
    // Missing is kept apart from the failures below because the fate differs: checkLayerKey leaves
    // a layer without its file as Ignored, but turns an unreadable, bad or 32-bit library into
    // FailsToLoad if the loader would try it.
    if (!file.present) {
        state.fault = "its library " + quoted(path) + " is missing";
        state.text = "library MISSING " + quoted(path);
        state.missing = true;
        return state;
    }
    if (!file.readable) {
        state.fault = "its library " + quoted(path) + " cannot be read";
        state.text = "library UNREADABLE " + quoted(path);
        return state;
    }
    const PeCheck pe = checkPe(file.bytes.data(), file.bytes.size(), file.size);
    if (!pe.valid) {
        state.fault = "its library " + quoted(path) + " is " + pe.problem;
        state.text = "library BAD (" + pe.problem + ")";
        return state;
    }
    // Both conditions share one message. A 32-bit DLL gets its machine name followed by "DLL"; a
    // 64-bit program gets its machine name followed by "program, not a DLL".
    if (!pe.is64 || !pe.isDll) {
        const std::string kind = machineName(pe.machine) + (pe.isDll ? " DLL" : " program, not a DLL");
        state.fault = "its library " + quoted(path) + " is a " + kind + ", not a 64-bit DLL";
        state.text = "library NOT 64-BIT DLL (" + kind + ")";
        return state;
    }
    // The signature has no part in ok, because Windows loads unsigned DLLs too. It decides
    // signatureOk alone, which needs a signature that is present and lies inside the file; whether
    // it is genuine is not checked.
    state.ok = true;
    state.text = "library OK (64-bit DLL)";
    if (!pe.signaturePresent) {
        state.text += "; unsigned";
    } else if (!pe.signatureInsideFile) {
        state.text += "; signature DAMAGED (runs past the end of the file)";
    } else {
        state.text += "; signed (not verified)";
        state.signatureOk = true;
    }
    return state;
}

// What became of one registry value on the loader's way to a layer.
enum class Fate {
    Ignored,      // not read, switched off, or skipped with its manifest
    Throws,       // the loader's JSON reader throws: no instance at all
    FailsToLoad,  // listed, but its library does not load
    Loads,        // listed and loaded (a library from the search path counts)
};

// Fate starts as Ignored and is raised only where the checks show that the loader gets further.
// Not every registry value has an entry: those of the wrong size have none, and those with a
// missing manifest or after the stopping value have one only when they are ours.
struct Entry {
    Hive hive;
    bool implicit = true;
    std::string manifestPath;
    bool ours = false;
    Fate fate = Fate::Ignored;
    std::string version;  // our manifest's implementation_version
};

// A finding whose weight is known only once the whole registry is read.
enum class Weight {
    Harmless,    // a warning whatever happens
    IfNoLayer,   // serious when no layer loads (the loader then fails xrCreateInstance)
    IfOursLost,  // serious when our layer does not load
    Serious,     // always
};

// Kept back instead of going straight to the report, because the same fault can be a warning or
// serious depending on keys not yet read. checkOurLayer turns each finding into a problem once all
// entries are known.
struct Finding {
    Weight weight;
    std::string what;
    std::string advice;
    std::string fix;  // a command that applies the advice, when there is one
    bool fixNeedsAdmin = false;
};

// Filled in two steps: diagnose sets the rules and the elevation before any key is read, then
// checkLayerKey adds entries and findings. Strict applies while the loader's version is unknown,
// and an empty elevated means unknown, which is treated differently from false.
struct Context {
    LoaderRules rules = LoaderRules::Strict;
    bool rulesKnown = false;
    std::optional<bool> elevated;
    bool elevationGuessed = false;  // not known: taken from this window
    std::vector<Entry> entries;
    std::vector<Finding> findings;
};

// Follows the same test as the fixNeedsAdmin flag of the registry findings, so that the advice and
// the flag agree: writing to HKLM needs an administrator, the user's own hive does not.
std::string adminNote(Hive hive) {
    return hive == Hive::LocalMachine ? " (from a command prompt opened with \"Run as administrator\")" : "";
}

// The leading backslash is part of the comparison, so "C:\x\my_tamsell_overlay.json" does not
// match, and neither does the bare file name, which is one character too short. kName must stay in
// lower case because only the path's tail is lowered.
bool oursByPath(const std::string& manifestPath) {
    constexpr std::string_view kName = "\\tamsell_overlay.json";
    if (manifestPath.size() < kName.size())
        return false;
    std::string tail = manifestPath.substr(manifestPath.size() - kName.size());
    // The cast matters: tolower is undefined for negative values, which a plain char outside ASCII
    // can have.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char ch) { return char(std::tolower((unsigned char)ch)); });
    return tail == kName;
}

// The variable switches the layer off for every program started after it was
// set; where it is stored decides how it goes away.
Finding disableVariableFinding(const Diagnosis& d, const std::string& name) {
    // variableScope may be unset, and it then counts like a variable stored nowhere: the finding
    // says that it is set in this window only.
    const std::string scope = d.machine.variableScope ? d.machine.variableScope(name) : std::string();
    const std::string what = "Tamsell Overlay is switched off by the environment variable " + printable(name) +
                             (scope.empty() ? " (set in this window only)" : " (set for the " + scope + ")");
    const std::string userDelete = "reg delete \"HKCU\\Environment\" /v " + printable(name) + " /f";
    const std::string machineDelete =
        "reg delete \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\" /v " + printable(name) +
        " /f";
    // Running programs keep the environment they were started with, and reg delete does not tell
    // them of the change. A new sign-in makes sure that programs started later no longer inherit
    // the variable.
    const std::string restart = ", then sign out of Windows and in again (or restart the PC) before starting iRacing.";
    if (scope == "user")
        return {Weight::IfOursLost, what, "Clear it: " + userDelete + restart, userDelete, false};
    if (scope == "machine")
        return {Weight::IfOursLost, what,
                "Clear it from a command prompt opened with \"Run as administrator\": " + machineDelete + restart,
                machineDelete, true};
    // Any other scope that is not empty is taken as both places. The combined fix deletes the
    // user's and the machine's copy, so it needs an administrator as a whole.
    if (!scope.empty())
        return {Weight::IfOursLost, what,
                "Clear both: " + userDelete +
                    ", and from a command prompt opened with \"Run as administrator\": " + machineDelete + restart,
                userDelete + " & " + machineDelete, true};
    // No fix command is offered here: a separate process cannot change the environment of the
    // window that started it, so the user has to type the set command or close the window.
    return {Weight::IfOursLost,
            what,
            "It is set only in this window or by the program that opened it: close the window, or type set " +
                printable(name) + "= before starting iRacing from here.",
            {},
            false};
}

// Replays the loader's walk through one key and notes for each value a report line and, where
// needed, an entry and findings. key.values must be in the order in which the loader meets them,
// since one value's size affects those after it. The weight of a finding is not settled here.
void checkLayerKey(Diagnosis& d, Context& c, const RegistryKey& key, Hive hive, bool implicit) {
    const std::string path = keyPath(hive, implicit) + (hive == Hive::LocalMachine ? " (64-bit view)" : "");
    if (!key.error.empty()) {
        d.line(path + ": cannot be read (" + printable(key.error) + ")");
        // An unreadable key may hide our registration, hence IfOursLost: it stays a warning when
        // our layer is found to load from another key.
        c.findings.push_back({Weight::IfOursLost,
                              "The key " + keyPath(hive, implicit) + " cannot be read (" + printable(key.error) + ")",
                              "Run tamsell-doctor again from a command prompt opened with \"Run as administrator\".",
                              {},
                              false});
        return;
    }
    if (!key.present) {
        d.line(path + ": no such key");
        return;
    }
    // A program run as administrator gets no layers from HKCU. The values are still read and
    // listed, so that the report shows what is there, but reached is then false and their fate
    // stays Ignored. Unknown elevation counts as not elevated here.
    const bool unreadByElevated = hive == Hive::CurrentUser && c.elevated.value_or(false);
    d.line(path + ": " + std::to_string(key.values.size()) + (key.values.size() == 1 ? " value" : " values") +
           (unreadByElevated ? "; NOT READ by an iRacing run as administrator" : ""));
    // The loader reads each value's data into 4 bytes and does not reset the
    // size between values: a value of more bytes than the last read ends the
    // scan, a smaller one shrinks what the next may hold. It looks at no type.
    std::uint32_t room = 4;
    std::string stoppedBy;
    // An index and not a pointer, because findings is a vector whose elements move when it grows.
    // It means something only once stoppedBy is filled.
    std::size_t stopFinding = 0;
    for (std::size_t index = 0; index < key.values.size(); ++index) {
        const RegistryValue& value = key.values[index];
        std::string text = "  " + quoted(value.name) + ": ";
        const std::string type = registryTypeName(value.type);
        const std::string remove = removeCommand(hive, implicit, value.name);
        // After the stop a value gets a bare line. Its manifest is opened just to learn whether it
        // is ours: the entry then lets checkOurLayer say that we are registered but not loaded,
        // instead of not registered.
        if (!stoppedBy.empty()) {
            d.line(text + type + "; NOT READ by the loader (after " + quoted(stoppedBy) + ")");
            // Still ours, though the loader will not see it.
            const FileRead file = d.machine.readFile(value.name, kManifestLimit, ReadPart::Head);
            const ManifestRead read =
                file.readable ? readManifest(file.bytes.data(), file.bytes.size(), ManifestKind::ApiLayer, c.rules)
                              : ManifestRead{};
            if (implicit && read.outcome == ManifestOutcome::Read && read.manifest.name == kOurLayerName) {
                c.entries.push_back(
                    {hive, implicit, value.name, true, Fate::Ignored, read.manifest.implementationVersion});
                Finding& stop = c.findings[stopFinding];
                // The test on the weight makes this happen once, so that two of our copies behind
                // the same value do not append the words twice. The raised weight makes the stop
                // serious if our layer does not load elsewhere.
                if (stop.weight != Weight::IfOursLost) {
                    stop.weight = Weight::IfOursLost;
                    stop.what += ", Tamsell Overlay's among them";
                }
            }
            continue;
        }
        // Compared with room, not with 4. For sizes 4, 2, 4 the first value passes, the second
        // lowers room to 2, and the third ends the scan although its own size is right.
        if (value.dataSize > room) {
            stoppedBy = value.name;
            stopFinding = c.findings.size();
            const bool dwordType = value.type == kRegDword;
            // Three wordings for three causes. With room below 4 the blame lies with an earlier,
            // smaller value; with room still 4, a DWORD type has the wrong length, and any other
            // type, such as a string of 10 bytes, is named as not a DWORD.
            const std::string fault = room < 4 ? "; ERROR: more than the " + std::to_string(room) +
                                                     " bytes the loader reads after the smaller value before it"
                                      : dwordType ? "; ERROR: not 4 bytes"
                                                  : "; ERROR: not a DWORD";
            d.line(text + type + (dwordType ? " of " + std::to_string(value.dataSize) + " bytes" : "") + fault +
                   ", the loader stops reading this key here");
            // Starts as Harmless and is raised above if one of our manifests turns up among the
            // values left. The count is of those after this one: with 5 values and the stop at
            // index 1, it is 5 - 1 - 1 = 3.
            c.findings.push_back(
                {Weight::Harmless,
                 keyPath(hive, implicit) + " holds " + quoted(value.name) + " as " + type + " of " +
                     std::to_string(value.dataSize) + " bytes: the loader reads no value after it (" +
                     std::to_string(key.values.size() - index - 1) + " more)",
                 "Remove the value" + adminNote(hive) + ": " + remove + ", and reinstall the program it belongs to.",
                 remove, hive == Hive::LocalMachine});
            continue;
        }
        // Set before the size test, so that a skipped value lowers it too. Once room is below 4 no
        // later value in this key can be used: 4 bytes are more than room and end the scan, and
        // anything smaller is skipped. A value of 0 bytes leaves room for empty ones alone.
        room = value.dataSize;
        if (value.dataSize != 4) {
            d.line(text + type + " of " + std::to_string(value.dataSize) +
                   " bytes; ignored by the loader, which then reads no later value of more than " +
                   std::to_string(room) + " bytes in this key");
            c.findings.push_back({Weight::Harmless,
                                  keyPath(hive, implicit) + " holds " + quoted(value.name) + " as " + type + " of " +
                                      std::to_string(value.dataSize) +
                                      " bytes: the loader skips it and every later value larger than that",
                                  "Remove the value" + adminNote(hive) + ": " + remove + ".", remove,
                                  hive == Hive::LocalMachine});
            continue;
        }
        // Zero means enabled, any other number disabled. The type plays no part, so 4 bytes of
        // binary data count as well; the text then names the type and how it was read.
        const bool enabled = value.dword == 0;
        text += (value.type == kRegDword ? "REG_DWORD " : type + " of 4 bytes, read as ") +
                std::to_string(value.dword) + (enabled ? " (enabled)" : " (disabled)");

        // Disabled values have their manifest read as well, so the report can name the layer
        // behind them.
        const FileRead file = d.machine.readFile(value.name, kManifestLimit, ReadPart::Head);
        const std::string where = std::string(implicit ? "The implicit" : "The explicit") + " layer " +
                                  quoted(value.name) + (enabled ? "" : " (disabled)");
        const std::string cleanUp =
            "Reinstall the program it belongs to, or remove the value" + adminNote(hive) + ": " + remove;
        // The loader lists only names that end in ".json", and splits them at ';'.
        const bool listed = value.name.size() >= 5 && value.name.compare(value.name.size() - 5, 5, ".json") == 0 &&
                            value.name.find(';') == std::string::npos;
        // Ours by its file name, when its manifest cannot tell.
        const bool oursByName = implicit && enabled && oursByPath(value.name);
        // A layer whose manifest cannot be opened is skipped by the loader. There is no layer name
        // to go by, so the file name decides whether it is ours; if it is, the entry keeps it from
        // being reported as not registered.
        if (!file.present || !file.readable) {
            d.line(text + "; manifest " + (!file.present ? "MISSING" : "UNREADABLE"));
            if (oursByName)
                c.entries.push_back({hive, implicit, value.name, true, Fate::Ignored, {}});
            c.findings.push_back(
                {oursByName ? Weight::IfOursLost : Weight::Harmless,
                 where + ": its manifest is " + (file.present ? "unreadable" : "missing") +
                     (enabled ? "; the loader skips it" : ""),
                 enabled ? cleanUp : "The value is not used and can be removed" + adminNote(hive) + ": " + remove,
                 remove, hive == Hive::LocalMachine});
            continue;
        }
        // The rules come from the loader that iRacing uses when diagnose could find them, and are
        // Strict otherwise.
        const ManifestRead read = readManifest(file.bytes.data(), file.bytes.size(), ManifestKind::ApiLayer, c.rules);
        const Manifest& manifest = read.manifest;
        const bool ours = implicit && read.outcome == ManifestOutcome::Read && manifest.name == kOurLayerName;
        Entry entry{hive, implicit, value.name, ours, Fate::Ignored, manifest.implementationVersion};
        // Says whether the loader opens this manifest at all. A disabled value, an HKCU value
        // under an elevated iRacing or a name that is not listed cannot do harm, whatever the file
        // holds.
        const bool reached = enabled && !unreadByElevated && listed;
        if (read.outcome != ManifestOutcome::Read) {
            std::string error = read.error;
            // Explains an error that may come from the cut and not from the file itself: of a 3
            // MiB manifest just the first 1048576 bytes were parsed.
            if (file.size > file.bytes.size())
                error += ", file larger than " + std::to_string(kManifestLimit) + " bytes";
            const bool throws = read.outcome == ManifestOutcome::Throws;
            d.line(text + "; manifest BAD (" + printable(error) + ")");
            // Every enabled manifest is read at each xrCreateInstance,
            // explicit ones too: one that throws takes every instance away.
            if (throws && reached)
                entry.fate = Fate::Throws;
            // The manifest gave no usable layer name, so the file name is the one sign left that
            // this registration is ours.
            entry.ours = oursByName;
            // Serious is kept for a manifest that the loader reaches and throws on, since that
            // stops other layers and programs as well. Otherwise a bad manifest costs one layer,
            // which matters most when that layer is ours.
            c.findings.push_back(
                {entry.fate == Fate::Throws ? Weight::Serious
                 : oursByName               ? Weight::IfOursLost
                                            : Weight::Harmless,
                 where + ": " +
                     (throws ? "its manifest makes the loader fail (" + printable(error) +
                                   "): no OpenXR program can start VR"
                             : "the loader skips it, its manifest is not one (" + printable(error) + ")"),
                 cleanUp, remove, hive == Hive::LocalMachine});
            c.entries.push_back(entry);
            continue;
        }
        text += "; manifest OK (" + printable(manifest.name) + ", version " +
                printable(manifest.implementationVersion) + ")";
        // The manifest's own path goes along because a relative library_path is resolved from the
        // manifest's folder.
        const LibraryState library = checkLibrary(d.machine, value.name, manifest.libraryPath);
        text += "; " + library.text;
        // Collects the reasons for the layer to stay out, and one is enough: a disabled value, no
        // disable_environment, that variable being set, or an enable_environment that is not set.
        bool switchedOff = !enabled;
        if (!implicit) {
            // Only a program that asks for it loads an explicit layer.
        } else if (!manifest.hasDisableEnvironment) {
            // The loader requires an implicit layer to name a variable that turns it off and skips
            // one that does not. The finding is left out for a disabled value, which is not loaded
            // anyway.
            text += "; no disable variable";
            switchedOff = true;
            if (enabled)
                c.findings.push_back({Weight::Harmless,
                                      where + ": its manifest names no disable_environment, so the loader skips it",
                                      "Ask the layer's maker for a fixed manifest, or remove the value" +
                                          adminNote(hive) + ": " + remove,
                                      remove, hive == Hive::LocalMachine});
        } else {
            // Just whether the variable exists counts, not what it contains: a variable set to 0
            // switches the layer off as well.
            const bool set = d.machine.environment(manifest.disableEnvironment).has_value();
            text += "; " + printable(manifest.disableEnvironment) + (set ? " SET (layer off)" : " not set");
            switchedOff = switchedOff || set;
            if (set && ours)
                c.findings.push_back(disableVariableFinding(d, manifest.disableEnvironment));
        }
        // An implicit layer that names an enable variable loads only while that variable is set.
        // This does not undo the test above: with both variables set the layer stays off.
        if (implicit && !manifest.enableEnvironment.empty()) {
            const bool set = d.machine.environment(manifest.enableEnvironment).has_value();
            text += "; " + printable(manifest.enableEnvironment) + (set ? " set" : " not set (layer off)");
            switchedOff = switchedOff || !set;
        }
        // Nothing else has to be recorded for the fate, since reached is already false for such a
        // name. The ';' is looked for first, so a name with both faults is explained by the ';'.
        if (!listed) {
            text += "; NOT LISTED by the loader (" +
                    std::string(value.name.find(';') != std::string::npos ? "a ';' in the name" : "not a .json name") +
                    ")";
            c.findings.push_back({Weight::Harmless, where + ": the loader never reads this name",
                                  "Reinstall the program it belongs to from a folder without ';', or remove the value" +
                                      adminNote(hive) + ": " + remove,
                                  remove, hive == Hive::LocalMachine});
        }
        d.line(text);
        // Explicit layers are left out because a program has to ask for them, so they end up
        // neither as Loads nor as FailsToLoad. They can still be Throws, which is decided further
        // up while the manifest is read.
        const bool tried = implicit && reached && !switchedOff;
        if (tried && !library.missing)
            entry.fate = library.ok ? Fate::Loads : Fate::FailsToLoad;
        // Tests enabled and not tried, so a broken library is mentioned even when a variable keeps
        // the layer off. Another maker's layer that fails to load gets IfNoLayer: a warning while
        // some other layer loads, serious when none does.
        if (!library.ok && enabled) {
            const bool fails = entry.fate == Fate::FailsToLoad;
            c.findings.push_back({ours    ? Weight::IfOursLost
                                  : fails ? Weight::IfNoLayer
                                          : Weight::Harmless,
                                  where + ": " + library.fault +
                                      (fails ? "; the loader skips it, and fails xrCreateInstance when no other "
                                               "layer loads"
                                             : "; the loader skips it"),
                                  cleanUp, remove, hive == Hive::LocalMachine});
        } else if (library.checked && !library.signatureOk && tried) {
            // The DLL loads, so the advice is to disable the layer as a trial and not to delete
            // its registration. Layers that the loader would not try are not reported for this.
            const std::string disable = disableCommand(hive, implicit, value.name);
            c.findings.push_back(
                {Weight::Harmless, where + ": its DLL is not signed (or its signature is damaged)",
                 "Anti-cheat may refuse unsigned layers and VR then fails: if iRacing cannot enter VR, "
                 "switch this layer off and try again" +
                     adminNote(hive) + ": " + disable,
                 disable, hive == Hive::LocalMachine});
        }
        if (ours || (implicit && manifest.name == kOurLayerName))
            entry.ours = true;
        // Added last, because push_back copies the entry and a fate set afterwards would be lost.
        c.entries.push_back(entry);
    }
}

// Problems go straight to the report here, without a weight to settle later: without a usable
// runtime no OpenXR program starts VR, whatever the layers do. The checks run from the registry
// value to its manifest to the library, and the first failure ends them.
void checkRuntime(Diagnosis& d, const RegistrySnapshot& registry) {
    // The loader takes this variable before the registry.
    if (const auto runtime = d.machine.environment("XR_RUNTIME_JSON")) {
        // A warning and no return: programs started without this variable still go by
        // ActiveRuntime, so the registry value is checked as well.
        d.line("XR_RUNTIME_JSON: " + quoted(*runtime) + " (used instead of ActiveRuntime)");
        d.problem(false,
                  "XR_RUNTIME_JSON is set, so programs started from here use " + quoted(*runtime) +
                      " and not the active runtime",
                  "Unless you set it on purpose, remove it: Windows Settings, System, About, Advanced system "
                  "settings, Environment Variables.");
    }
    const std::string path = "HKLM\\SOFTWARE\\Khronos\\OpenXR\\1 ActiveRuntime";
    const auto advice = "Open your headset's software (SteamVR, Oculus, WMR, Pimax...) and make it the OpenXR runtime.";
    if (!registry.activeRuntime) {
        d.line(path + ": not set");
        d.problem(true, "No OpenXR runtime is registered as active", advice);
        return;
    }
    const RegistryValue& value = *registry.activeRuntime;
    // Both string types are accepted as a path. Other types stop here, before their text could be
    // used as a file name.
    if (value.type != kRegSz && value.type != kRegExpandSz) {
        d.line(path + ": " + registryTypeName(value.type) + "; ERROR: not a string");
        d.problem(true, "ActiveRuntime is a " + registryTypeName(value.type) + ", not a path", advice);
        return;
    }
    std::string text = path + ": " + quoted(value.text);
    const FileRead file = d.machine.readFile(value.text, kManifestLimit, ReadPart::Head);
    if (!file.present || !file.readable) {
        d.line(text + "; manifest " + (file.present ? "UNREADABLE" : "MISSING"));
        d.problem(true, "The active OpenXR runtime's manifest " + quoted(value.text) + " is missing", advice);
        return;
    }
    // Judged by the Strict rules even when the loader's version is known, and without telling
    // Throws from the other failures: for a runtime any outcome but Read is serious.
    const ManifestRead read =
        readManifest(file.bytes.data(), file.bytes.size(), ManifestKind::Runtime, LoaderRules::Strict);
    if (read.outcome != ManifestOutcome::Read) {
        d.line(text + "; manifest BAD (" + printable(read.error) + ")");
        d.problem(true, "The active OpenXR runtime's manifest cannot be read (" + printable(read.error) + ")", advice);
        return;
    }
    const Manifest* manifest = &read.manifest;
    // A runtime's manifest may come without a name, and the parentheses are then left out.
    text += "; manifest OK" + (manifest->name.empty() ? std::string() : " (" + printable(manifest->name) + ")");
    const LibraryState library = checkLibrary(d.machine, value.text, manifest->libraryPath);
    d.line(text + "; " + library.text);
    // The state of the signature appears in the line above but raises no problem for a runtime. A
    // library left to the DLL search path counts as ok.
    if (!library.ok)
        d.problem(true, "The active OpenXR runtime: " + library.fault, advice);
}

// Draws the conclusions, so it must run after all four layer keys and after checkRuntime: it needs
// the complete entries to weigh the findings, and it looks at the problems already reported. run
// is null when the log could not be read.
void checkOurLayer(Diagnosis& d, Context& c, const FileRead& log, const LogSummary* run) {
    d.line("");
    d.line("Tamsell Overlay:");
    // One manifest that throws is enough to refuse the instance, even if other layers would load.
    const bool anyThrows =
        std::any_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.fate == Fate::Throws; });
    const bool anyLoads =
        std::any_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.fate == Fate::Loads; });
    const bool anyFails =
        std::any_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.fate == Fate::FailsToLoad; });
    // The loader forgets a failed library once another loads: only when
    // none does is xrCreateInstance refused.
    const bool instanceFails = anyThrows || (!anyLoads && anyFails);
    const auto loadedCopies = std::count_if(c.entries.begin(), c.entries.end(),
                                            [](const Entry& e) { return e.ours && e.fate == Fate::Loads; });
    // A fate of Loads is not enough for our layer: if another layer's manifest throws, the
    // instance is refused and our overlay goes with it.
    const bool oursLoaded = !instanceFails && loadedCopies > 0;
    const Entry* shown = nullptr;
    // Picks the copy to show: the first of ours, replaced by the first one that loads. Since HKLM
    // is read before HKCU, the machine's copy wins between equals. The pointer stays valid because
    // entries no longer changes.
    for (const Entry& entry : c.entries)
        if (entry.ours && (shown == nullptr || (entry.fate == Fate::Loads && shown->fate != Fate::Loads)))
            shown = &entry;

    // Settles the weights. Say another maker's DLL fails to load: while ours loads, instanceFails
    // is false and the finding is a warning; if nothing loads, the same finding becomes serious.
    for (const Finding& finding : c.findings) {
        const bool serious = finding.weight == Weight::Serious ||
                             (finding.weight == Weight::IfNoLayer && instanceFails) ||
                             (finding.weight == Weight::IfOursLost && !oursLoaded);
        d.problem(serious, finding.what, finding.advice, finding.fix, finding.fixNeedsAdmin);
    }
    if (instanceFails)
        d.line("  the loader: FAILS xrCreateInstance (no OpenXR program can start VR)");
    // Must come after the findings have become problems. It also counts the runtime's problems,
    // and it keeps the general message below from being added to a more exact one.
    const bool anySerious =
        std::any_of(d.report.problems.begin(), d.report.problems.end(), [](const Problem& p) { return p.serious; });
    if (shown == nullptr) {
        d.line("  installed version: not registered");
        d.problem(true, "Tamsell Overlay is not registered, so iRacing does not load it",
                  "Run the setup program, or install.cmd from the overlay's folder with \"Run as administrator\" (both "
                  "need an administrator).");
    } else {
        d.line("  installed version: " + printable(overlayVersionText(shown->version)) + " (" + hiveName(shown->hive) +
               ", " + quoted(shown->manifestPath) + ")" + (oursLoaded ? "" : "; NOT LOADED by the loader"));
        // Catches what no finding explained, such as our value being set to 1 with a sound
        // manifest and DLL: that is listed as disabled but is not reported as a fault on its own.
        if (!oursLoaded && !anySerious)
            d.problem(true,
                      "Tamsell Overlay is registered but not loaded (switched off, its DLL unusable, or listed "
                      "after a broken value)",
                      "Fix the problems above, or run the setup program again (or install.cmd, with \"Run as "
                      "administrator\").");
        else if (loadedCopies > 1)
            d.problem(false, "Tamsell Overlay is registered " + std::to_string(loadedCopies) + " times",
                      "Keep one copy: run uninstall.cmd in the folder of the copy you do not use.");
        const bool onlyUser = std::none_of(c.entries.begin(), c.entries.end(), [](const Entry& e) {
            return e.ours && e.hive == Hive::LocalMachine && e.fate == Fate::Loads;
        });
        // Asked only while the elevation is unknown. If iRacing is known to run normally the HKCU
        // copy is enough; if it is elevated, an HKCU copy cannot have the fate Loads and this
        // condition does not hold.
        if (oursLoaded && onlyUser && !c.elevated.has_value())
            d.problem(false,
                      "Tamsell Overlay is registered for this Windows user only (HKCU): an iRacing started as "
                      "administrator ignores it",
                      "Do not start iRacing as administrator, or register the overlay for every user: run the setup "
                      "program (it asks for an administrator's approval).");
    }
    if (c.elevated.value_or(false)) {
        // Looks at entries whatever their fate, since HKCU values are Ignored for an elevated
        // program. The problem follows only if no HKLM copy loads in their place.
        const bool hkcuOurs = std::any_of(c.entries.begin(), c.entries.end(),
                                          [](const Entry& e) { return e.ours && e.hive == Hive::CurrentUser; });
        d.line(c.elevationGuessed ? "  iRacing is not running: taken to start as this window does, as administrator, "
                                    "so it reads no HKCU layer"
                                  : "  iRacing runs as administrator: it reads no HKCU layer");
        if (hkcuOurs && !oursLoaded)
            d.problem(true,
                      std::string(c.elevationGuessed ? "An iRacing started as administrator (as this window is)"
                                                     : "iRacing runs as administrator, so its loader") +
                          " ignores the HKCU registration of Tamsell Overlay",
                      "Start iRacing normally (clear \"Run this program as an administrator\" in the "
                      "properties of its shortcut and program), or run the setup program, which registers for "
                      "every user.");
    }
    // Without a run in iRacing there was no program whose loader could be looked up, so the remark
    // would say nothing.
    if (run != nullptr && run->inIRacing && !c.rulesKnown)
        d.line("  iRacing's OpenXR loader: version not known, judged by the rules of loaders from 1.1 on");
    // A limit of 0 bytes: the question is whether the file exists, and its content is not needed.
    const FileRead config = d.machine.readFile(d.machine.configPath, 0, ReadPart::Head);
    d.line("  configuration: " + quoted(d.machine.configPath) +
           (config.present ? "" : " (not there yet: the panel starts at its defaults)"));
    // Panels 2-8 keep theirs beside it, once they have been shown.
    const std::string stem = d.machine.configPath.substr(0, d.machine.configPath.rfind(".txt"));
    // The panel's number goes before the extension: "C:\x\panel.txt" gives "C:\x\panel_2.txt" up
    // to "C:\x\panel_8.txt". A path without ".txt" is kept whole and gets the suffix at its end.
    // Absent files are passed over in silence, as a panel not yet shown has none.
    for (int panel = 2; panel <= 8; ++panel) {
        const std::string path = stem + "_" + std::to_string(panel) + ".txt";
        if (d.machine.readFile(path, 0, ReadPart::Head).present)
            d.line("  panel " + std::to_string(panel) + " configuration: " + quoted(path));
    }

    // The rest of the report describes the last run, so it ends here without a log. This is a
    // warning because a fresh installation has no log yet.
    if (!log.present || !log.readable) {
        d.line("  log: " + quoted(d.machine.logPath) + (log.present ? " (cannot be read)" : " (not there)"));
        d.problem(false, "There is no log of the overlay",
                  "Start iRacing in VR once (in its OpenXR mode). If there is still no log, Windows may be "
                  "keeping programs out of your Documents folder: see \"Controlled folder access\" in the "
                  "guide.");
        return;
    }
    d.line("  log: " + quoted(d.machine.logPath) + " (" + std::to_string(log.size) + " bytes)");
    if (run == nullptr || !run->runFound) {
        d.line("  last run: none in the log");
        return;
    }
    // Tells a field that the run did not log from one with content, so that an empty value does
    // not look like a fault in the report.
    auto orUnknown = [](const std::string& text) { return text.empty() ? std::string("not logged") : printable(text); };
    const LogSummary& last = *run;
    // A run in iRacing is described even when other programs ran later, and those are then counted
    // below. The heading says so when the log has no iRacing run and another program's is shown.
    d.line(std::string(last.inIRacing ? "  last run in iRacing" : "  last run (no run in iRacing in the log)") +
           ", started " + (last.date.empty() ? "" : printable(last.date) + " ") + orUnknown(last.startTime) + ":");
    if (last.laterOtherRuns > 0)
        d.line("    (" + std::to_string(last.laterOtherRuns) + " later run" + (last.laterOtherRuns == 1 ? "" : "s") +
               " in other OpenXR programs not shown)");
    d.line("    version: " + orUnknown(last.version));
    d.line("    process: " + orUnknown(last.process));
    d.line("    runtime: " + orUnknown(last.runtime));
    d.line("    format: " + orUnknown(last.format));
    d.line("    setup: " + printable(last.setup));
    d.line("    ended: " +
           std::string(last.unloaded ? "unloaded" : "no unload line (still running, or it stopped abruptly)"));
    d.line("    errors: " + std::to_string(last.errors.size()));
    for (const std::string& error : last.errors) {
        d.line("      " + printable(error));
        // Looks for a word in the overlay's own log messages. If that message is reworded, the
        // error falls back to the general advice.
        const bool format = error.find("formato") != std::string::npos;
        d.problem(true, "The last run logged: " + printable(error),
                  format ? "The runtime offers no picture format the overlay can use: update your headset's software."
                         : "Read the lines around it in the log; the guide's troubleshooting table lists the causes.");
    }
    // Unlike errors, warnings are listed as lines and do not become problems.
    d.line("    warnings: " + std::to_string(last.warnings.size()));
    for (const std::string& warning : last.warnings)
        d.line("      " + printable(warning));
    // Covers a run that ended without saying why. Logged errors have already become problems
    // above, and without an unload line the run may still be going on, so neither case is judged
    // here.
    if (last.setupFailed && last.errors.empty() && last.unloaded)
        d.problem(true, "The last run ended before the overlay was set up",
                  "Read the log's last run; the guide's troubleshooting table lists the causes.");
}

}  // namespace

// The order of the calls is the order of the report, since each check appends its lines. It is
// also needed for the result: the log yields the rules and the elevation, the layer keys use them,
// and checkOurLayer weighs what the others collected.
Report diagnose(const RegistrySnapshot& registry, const Machine& machine) {
    Diagnosis d{machine, {}};
    // The log first: iRacing's own run says where the sim is, which decides
    // the loader's rules and whether it reads HKCU at all.
    const FileRead log = machine.readFile(machine.logPath, kLogTailLimit, ReadPart::Tail);
    // Stays empty when the log is missing or cannot be read. A log that was read but holds no run
    // gives a summary with runFound false instead.
    std::optional<LogSummary> run;
    if (log.present && log.readable)
        run = summarizeLog(reinterpret_cast<const char*>(log.bytes.data()), log.bytes.size());
    Context c;
    // Just a run in iRacing that logged its process gives a path to ask about. Another program's
    // loader and rights would say nothing about the sim.
    if (run && run->inIRacing && !run->process.empty()) {
        const std::string program = processPath(run->process);
        if (machine.elevated)
            c.elevated = machine.elevated(program);
        // Both the callback and its answer may be absent. In either case Strict stays in force and
        // rulesKnown stays false, which checkOurLayer mentions in the report.
        if (machine.loaderRules) {
            if (const auto rules = machine.loaderRules(program)) {
                c.rules = *rules;
                c.rulesKnown = true;
            }
        }
    }
    // Used when nothing is known of iRacing: programs started from an elevated window are elevated
    // too. A window that is not elevated proves nothing, so elevated then stays empty and the HKCU
    // warning in checkOurLayer remains possible.
    if (!c.elevated && machine.selfElevated) {
        c.elevated = true;
        c.elevationGuessed = true;
    }
    d.line("OpenXR registry:");
    // The hive's number is the index into the snapshot's arrays, so the enumerators and the array
    // order must match. Explicit keys are checked too, because a manifest there that throws also
    // stops our layer.
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        checkLayerKey(d, c, registry.implicitLayers[int(hive)], hive, true);
        checkLayerKey(d, c, registry.explicitLayers[int(hive)], hive, false);
    }
    checkRuntime(d, registry);
    checkOurLayer(d, c, log, run ? &*run : nullptr);
    if (!machine.supportUrl.empty()) {
        d.line("");
        d.line("Reporting a problem: " + printable(machine.supportUrl) +
               " (attach this output and the log named above)");
    }
    // A member of a local object is not moved by a plain return, so without std::move the lines
    // and problems would be copied.
    return std::move(d.report);
}

}  // namespace doctor

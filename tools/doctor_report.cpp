// From a registry snapshot and what the files say to the report's lines and
// problems.
#include <algorithm>

#include "doctor_checks.h"

namespace doctor {

namespace {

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

std::string keyPath(Hive hive, bool implicit) {
    return std::string(hiveName(hive)) + "\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\" +
           (implicit ? "Implicit" : "Explicit");
}

std::string quoted(const std::string& text) {
    std::string out(1, '"');
    out += printable(text);
    out += '"';
    return out;
}

std::string removeCommand(Hive hive, bool implicit, const std::string& name) {
    return "reg delete \"" + keyPath(hive, implicit) + "\" /v " + quoted(name) + " /f" +
           (hive == Hive::LocalMachine ? " /reg:64" : "");
}

std::string disableCommand(Hive hive, bool implicit, const std::string& name) {
    return "reg add \"" + keyPath(hive, implicit) + "\" /v " + quoted(name) + " /t REG_DWORD /d 1 /f" +
           (hive == Hive::LocalMachine ? " /reg:64" : "");
}

struct Diagnosis {
    const Machine& machine;
    Report report;

    void line(const std::string& text) { report.lines.push_back(text); }
    void problem(bool serious, const std::string& what, const std::string& advice) {
        report.problems.push_back({serious, what, advice});
    }
};

struct LibraryState {
    bool checked = false;  // a path the loader uses as it is
    bool ok = false;       // present and a 64-bit DLL
    bool signatureOk = false;
    std::string text;
    std::string fault;  // why not ok, for the problem line
};

// "library OK (64-bit DLL); signed" and the like.
LibraryState checkLibrary(const Machine& machine, const std::string& manifestPath, const std::string& libraryPath) {
    LibraryState state;
    const std::string path = resolveLibraryPath(manifestPath, libraryPath);
    if (path.empty()) {
        state.text = "library " + quoted(libraryPath) + " taken from the DLL search path (not checked)";
        state.ok = true;
        state.signatureOk = true;
        return state;
    }
    state.checked = true;
    const FileRead file = machine.readFile(path, kPeHeadLimit, ReadPart::Head);
    if (!file.present) {
        state.fault = "its library " + quoted(path) + " is missing";
        state.text = "library MISSING " + quoted(path);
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
    if (!pe.is64 || !pe.isDll) {
        const std::string kind = machineName(pe.machine) + (pe.isDll ? " DLL" : " program, not a DLL");
        state.fault = "its library " + quoted(path) + " is a " + kind + ", not a 64-bit DLL";
        state.text = "library NOT 64-BIT DLL (" + kind + ")";
        return state;
    }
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

struct OurEntry {
    Hive hive;
    std::string manifestPath;
    Manifest manifest;
    bool active = false;  // read by the loader, enabled, library fine
};

void checkLayerKey(Diagnosis& d, const RegistryKey& key, Hive hive, bool implicit, std::vector<OurEntry>& ours) {
    const std::string path = keyPath(hive, implicit) + (hive == Hive::LocalMachine ? " (64-bit view)" : "");
    if (!key.error.empty()) {
        d.line(path + ": cannot be read (" + printable(key.error) + ")");
        d.problem(true, "The key " + keyPath(hive, implicit) + " cannot be read (" + printable(key.error) + ")",
                  "Run tamsell-doctor again from an administrator's command prompt.");
        return;
    }
    if (!key.present) {
        d.line(path + ": no such key");
        return;
    }
    d.line(path + ": " + std::to_string(key.values.size()) + (key.values.size() == 1 ? " value" : " values"));
    // The loader reads the key value by value and gives up at the first one
    // that is not a DWORD; the rest are never seen.
    bool scanStopped = false;
    for (const RegistryValue& value : key.values) {
        std::string text = "  " + quoted(value.name) + ": ";
        if (scanStopped) {
            d.line(text + registryTypeName(value.type) +
                   "; NOT READ by the loader (after the value that is not a DWORD)");
            // Still ours, though the loader will not see it.
            const FileRead file = d.machine.readFile(value.name, kManifestLimit, ReadPart::Head);
            std::string ignored;
            const auto manifest =
                file.readable ? parseManifest(file.bytes.data(), file.bytes.size(), ManifestKind::ApiLayer, ignored)
                              : std::nullopt;
            if (implicit && manifest && manifest->name == kOurLayerName)
                ours.push_back({hive, value.name, *manifest, false});
            continue;
        }
        if (value.type != kRegDword || value.dataSize != 4) {
            scanStopped = true;
            d.line(text + registryTypeName(value.type) +
                   "; ERROR: not a DWORD, the loader stops reading this key here");
            d.problem(true,
                      keyPath(hive, implicit) + " holds " + quoted(value.name) + " as " + registryTypeName(value.type) +
                          ": the loader ignores it and every layer listed after it",
                      "Remove the value (" + removeCommand(hive, implicit, value.name) +
                          ") and reinstall the program it belongs to.");
            continue;
        }
        const bool enabled = value.dword == 0;
        // What a fault costs: an enabled implicit layer that cannot load
        // makes the loader fail instance creation for every application.
        const bool breaksVr = enabled && implicit;
        text += "REG_DWORD " + std::to_string(value.dword) + (enabled ? " (enabled)" : " (disabled)");

        const FileRead file = d.machine.readFile(value.name, kManifestLimit, ReadPart::Head);
        const std::string where = std::string(implicit ? "The implicit" : "The explicit") + " layer " +
                                  quoted(value.name) + (enabled ? "" : " (disabled)");
        if (!file.present || !file.readable) {
            const char* fault = !file.present ? "MISSING" : "UNREADABLE";
            d.line(text + "; manifest " + fault);
            if (enabled) {
                d.problem(breaksVr,
                          where + ": its manifest is " + (file.present ? "unreadable" : "missing") +
                              (breaksVr ? "; the loader then refuses to start VR" : ""),
                          "Reinstall the program it belongs to, or remove the value: " +
                              removeCommand(hive, implicit, value.name));
            } else {
                d.problem(false, where + ": its manifest is missing",
                          "The value is not used and can be removed: " + removeCommand(hive, implicit, value.name));
            }
            continue;
        }
        std::string error;
        const auto manifest = parseManifest(file.bytes.data(), file.bytes.size(), ManifestKind::ApiLayer, error);
        if (!manifest) {
            if (file.size > file.bytes.size())
                error += ", file larger than " + std::to_string(kManifestLimit) + " bytes";
            d.line(text + "; manifest BAD (" + printable(error) + ")");
            d.problem(breaksVr, where + ": its manifest cannot be read as one (" + printable(error) + ")",
                      "Reinstall the program it belongs to, or remove the value: " +
                          removeCommand(hive, implicit, value.name));
            continue;
        }
        text += "; manifest OK (" + printable(manifest->name) + ", version " +
                printable(manifest->implementationVersion) + ")";
        const LibraryState library = checkLibrary(d.machine, value.name, manifest->libraryPath);
        text += "; " + library.text;
        if (!library.ok) {
            d.problem(breaksVr,
                      where + ": " + library.fault + (breaksVr ? "; the loader then refuses to start VR" : ""),
                      "Reinstall the program it belongs to, or remove the value: " +
                          removeCommand(hive, implicit, value.name));
        } else if (library.checked && !library.signatureOk && enabled && implicit) {
            d.problem(false, where + ": its DLL is not signed (or its signature is damaged)",
                      "Anti-cheat may refuse unsigned layers and VR then fails: if iRacing cannot enter VR, "
                      "switch this layer off and try again: " +
                          disableCommand(hive, implicit, value.name));
        }
        bool disabledByVariable = false;
        if (manifest->disableEnvironment.empty()) {
            text += "; no disable variable";
            if (implicit && enabled)
                d.problem(false, where + ": its manifest names no disable_environment, so the loader skips it",
                          "Ask the layer's maker for a fixed manifest, or remove the value.");
        } else {
            const bool set = d.machine.environment(manifest->disableEnvironment).has_value();
            disabledByVariable = set;
            text += "; " + printable(manifest->disableEnvironment) + (set ? " SET (layer off)" : " not set");
        }
        if (!manifest->enableEnvironment.empty()) {
            const bool set = d.machine.environment(manifest->enableEnvironment).has_value();
            text += "; " + printable(manifest->enableEnvironment) + (set ? " set" : " not set (layer off)");
            if (!set)
                disabledByVariable = true;
        }
        d.line(text);
        if (manifest->name == kOurLayerName && implicit)
            ours.push_back({hive, value.name, *manifest, enabled && library.ok && !disabledByVariable});
    }
}

void checkRuntime(Diagnosis& d, const RegistrySnapshot& registry) {
    // The loader takes this variable before the registry.
    if (const auto runtime = d.machine.environment("XR_RUNTIME_JSON")) {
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
    std::string error;
    const auto manifest = parseManifest(file.bytes.data(), file.bytes.size(), ManifestKind::Runtime, error);
    if (!manifest) {
        d.line(text + "; manifest BAD (" + printable(error) + ")");
        d.problem(true, "The active OpenXR runtime's manifest cannot be read (" + printable(error) + ")", advice);
        return;
    }
    text += "; manifest OK" + (manifest->name.empty() ? std::string() : " (" + printable(manifest->name) + ")");
    const LibraryState library = checkLibrary(d.machine, value.text, manifest->libraryPath);
    d.line(text + "; " + library.text);
    if (!library.ok)
        d.problem(true, "The active OpenXR runtime: " + library.fault, advice);
}

void checkOurLayer(Diagnosis& d, const std::vector<OurEntry>& ours) {
    d.line("");
    d.line("Tamsell Overlay:");
    const auto active = std::count_if(ours.begin(), ours.end(), [](const OurEntry& e) { return e.active; });
    const OurEntry* shown = nullptr;
    for (const OurEntry& entry : ours)
        if (shown == nullptr || (entry.active && !shown->active))
            shown = &entry;
    if (shown == nullptr) {
        d.line("  installed version: not registered");
        d.problem(true, "Tamsell Overlay is not registered, so iRacing does not load it",
                  "Run the setup program, or install.cmd from the overlay's folder as administrator.");
    } else {
        d.line("  installed version: " + printable(overlayVersionText(shown->manifest.implementationVersion)) + " (" +
               hiveName(shown->hive) + ", " + quoted(shown->manifestPath) + ")");
        if (active == 0)
            d.problem(true,
                      "Tamsell Overlay is registered but not loaded (switched off, its DLL unusable, or listed "
                      "after a broken value)",
                      "Fix the problems above, or run install.cmd again (or the setup program).");
        else if (active > 1)
            d.problem(false, "Tamsell Overlay is registered " + std::to_string(active) + " times",
                      "Keep one copy: run uninstall.cmd in the folder of the copy you do not use.");
    }

    const FileRead config = d.machine.readFile(d.machine.configPath, 0, ReadPart::Head);
    d.line("  configuration: " + quoted(d.machine.configPath) +
           (config.present ? "" : " (not there yet: the panel starts at its defaults)"));
    // Panels 2-8 keep theirs beside it, once they have been shown.
    const std::string stem = d.machine.configPath.substr(0, d.machine.configPath.rfind(".txt"));
    for (int panel = 2; panel <= 8; ++panel) {
        const std::string path = stem + "_" + std::to_string(panel) + ".txt";
        if (d.machine.readFile(path, 0, ReadPart::Head).present)
            d.line("  panel " + std::to_string(panel) + " configuration: " + quoted(path));
    }

    const FileRead log = d.machine.readFile(d.machine.logPath, kLogTailLimit, ReadPart::Tail);
    if (!log.present || !log.readable) {
        d.line("  log: " + quoted(d.machine.logPath) + (log.present ? " (cannot be read)" : " (not there)"));
        d.problem(false, "There is no log of the overlay",
                  "Start iRacing in VR once; if there is still no log, check that %USERPROFILE%\\Documents exists "
                  "(the log is always written there).");
        return;
    }
    d.line("  log: " + quoted(d.machine.logPath) + " (" + std::to_string(log.size) + " bytes)");
    const LogSummary run = summarizeLog(reinterpret_cast<const char*>(log.bytes.data()), log.bytes.size());
    if (!run.runFound) {
        d.line("  last run: none in the log");
        return;
    }
    auto orUnknown = [](const std::string& text) { return text.empty() ? std::string("not logged") : printable(text); };
    d.line("  last run, started " + orUnknown(run.startTime) + ":");
    d.line("    version: " + orUnknown(run.version));
    d.line("    process: " + orUnknown(run.process));
    d.line("    runtime: " + orUnknown(run.runtime));
    d.line("    format: " + orUnknown(run.format));
    d.line("    setup: " + printable(run.setup));
    d.line("    ended: " +
           std::string(run.unloaded ? "unloaded" : "no unload line (still running, or it stopped abruptly)"));
    d.line("    errors: " + std::to_string(run.errors.size()));
    for (const std::string& error : run.errors) {
        d.line("      " + printable(error));
        const bool format = error.find("formato") != std::string::npos;
        d.problem(true, "The last run logged: " + printable(error),
                  format ? "The runtime offers no picture format the overlay can use: update your headset's software."
                         : "Read the lines around it in the log; the guide's troubleshooting table lists the causes.");
    }
    d.line("    warnings: " + std::to_string(run.warnings.size()));
    for (const std::string& warning : run.warnings)
        d.line("      " + printable(warning));
    if (run.setupFailed && run.errors.empty() && run.unloaded)
        d.problem(true, "The last run ended before the overlay was set up",
                  "Read the log's last run; the guide's troubleshooting table lists the causes.");
}

}  // namespace

Report diagnose(const RegistrySnapshot& registry, const Machine& machine) {
    Diagnosis d{machine, {}};
    d.line("OpenXR registry:");
    std::vector<OurEntry> ours;
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        checkLayerKey(d, registry.implicitLayers[int(hive)], hive, true, ours);
        checkLayerKey(d, registry.explicitLayers[int(hive)], hive, false, ours);
    }
    checkRuntime(d, registry);
    checkOurLayer(d, ours);
    return std::move(d.report);
}

}  // namespace doctor

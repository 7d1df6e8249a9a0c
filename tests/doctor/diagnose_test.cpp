// tamsell-doctor's verdict over a registry snapshot and a fake machine: the
// faults that take VR away are serious, the harmless ones only warnings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "doctor_checks.h"
#include "pe_image.h"

namespace {

using doctor::Hive;

constexpr const char* kOurs = "C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json";
constexpr const char* kOurDll = "C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.dll";
constexpr const char* kOther = "C:\\Other\\other_layer.json";
constexpr const char* kRuntime = "C:\\Runtime\\runtime.json";
constexpr const char* kRuntimeDll = "C:\\Runtime\\runtime.dll";
constexpr const char* kLog = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\tamsell.log";
constexpr const char* kConfig = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\vr_panel_config.txt";

std::vector<std::uint8_t> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string layerManifest(const std::string& name, const std::string& library, const std::string& disable) {
    return R"({"file_format_version":"1.0.0","api_layer":{"name":")" + name + R"(","library_path":")" + library +
           R"(","api_version":"1.0","implementation_version":"10000")" +
           (disable.empty() ? "" : R"(,"disable_environment":")" + disable + "\"") + "}}";
}

const std::string kGoodLog =
    "[20:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"
    "[20:00:00.001] Version: 1.0.0\r\n"
    "[20:00:00.002] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI\r\n"
    "[20:00:01.000] Runtime: Test Runtime 1.0.0\r\n"
    "[20:00:01.100] xrCreateSession OK. Inicializando overlay.\r\n"
    "[20:00:01.200] FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)\r\n"
    "[20:00:01.300] Overlay LISTO. Swapchain=800x450 imagenes=3\r\n";

struct Fixture {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::map<std::string, std::string> environment;
    doctor::RegistrySnapshot registry;

    // A healthy machine: our layer and another, both signed, a runtime, a
    // good last run.
    Fixture() {
        const auto dll = makePeImage({.securityOffset = 0x100, .securitySize = 0x40});
        files[kOurs] = bytes(layerManifest(doctor::kOurLayerName, "./Tamsell_Overlay.dll", "DISABLE_TAMSELL_OVERLAY"));
        files[kOurDll] = dll;
        files[kOther] = bytes(layerManifest("XR_APILAYER_other", "other_layer.dll", "DISABLE_OTHER"));
        // A bare name: the DLL search path, which the doctor does not follow.
        files[kRuntime] =
            bytes(R"({"file_format_version":"1.0.0","runtime":{"name":"Test","library_path":"./runtime.dll"}})");
        files[kRuntimeDll] = makePeImage({});
        files[kLog] = bytes(kGoodLog);
        implicitKey(Hive::LocalMachine) = {true, {}, {dword(kOther, 0), dword(kOurs, 0)}};
        registry.activeRuntime = text("ActiveRuntime", kRuntime);
    }
    static doctor::RegistryValue dword(const std::string& name, std::uint32_t value) {
        return {name, doctor::kRegDword, 4, value, {}};
    }
    static doctor::RegistryValue text(const std::string& name, const std::string& data) {
        return {name, doctor::kRegSz, std::uint32_t(2 * data.size() + 2), 0, data};
    }
    doctor::RegistryKey& implicitKey(Hive hive) { return registry.implicitLayers[int(hive)]; }
    doctor::RegistryKey& explicitKey(Hive hive) { return registry.explicitLayers[int(hive)]; }

    doctor::Report run() const {
        doctor::Machine machine;
        machine.readFile = [this](const std::string& path, std::size_t maxBytes, doctor::ReadPart part) {
            doctor::FileRead read;
            auto found = files.find(path);
            if (found == files.end())
                return read;
            read.present = read.readable = true;
            read.size = found->second.size();
            const std::size_t take = std::min(maxBytes, found->second.size());
            if (part == doctor::ReadPart::Head)
                read.bytes.assign(found->second.begin(), found->second.begin() + std::ptrdiff_t(take));
            else
                read.bytes.assign(found->second.end() - std::ptrdiff_t(take), found->second.end());
            return read;
        };
        machine.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto found = environment.find(name);
            if (found == environment.end())
                return std::nullopt;
            return found->second;
        };
        machine.logPath = kLog;
        machine.configPath = kConfig;
        return doctor::diagnose(registry, machine);
    }
};

std::string joined(const doctor::Report& report) {
    std::string text;
    for (const auto& line : report.lines)
        text += line + "\n";
    for (const auto& problem : report.problems)
        text += std::string(problem.serious ? "PROBLEM: " : "WARNING: ") + problem.what + " / " + problem.advice + "\n";
    return text;
}

TEST(DoctorDiagnose, ThePanelFilesThatExistAreListed) {
    Fixture fixture;
    const std::string folder = "C:\\users\\driver\\Documents\\iRacing\\TamsellOverlays\\";
    fixture.files[folder + "vr_panel_config_2.txt"] = bytes("mode=world\r\n");
    fixture.files[folder + "vr_panel_config_7.txt"] = bytes("mode=world\r\n");
    const std::string text = joined(fixture.run());
    EXPECT_NE(text.find("  panel 2 configuration: \"" + folder + "vr_panel_config_2.txt\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  panel 7 configuration: \"" + folder + "vr_panel_config_7.txt\"\n"), std::string::npos)
        << text;
    for (const char* absent : {"panel 3 ", "panel 4 ", "panel 5 ", "panel 6 ", "panel 8 "})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(DoctorDiagnose, AHealthyMachineHasNothingWrong) {
    const Fixture fixture;
    const auto report = fixture.run();
    const std::string text = joined(report);
    EXPECT_EQ(report.seriousCount(), 0) << text;
    EXPECT_TRUE(report.problems.empty()) << text;
    for (const char* expected :
         {"\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\": REG_DWORD 0 (enabled); manifest OK "
          "(XR_APILAYER_TAMSELL_overlay, version 10000); library OK (64-bit DLL); signed (not verified); "
          "DISABLE_TAMSELL_OVERLAY not set",
          "library \"other_layer.dll\" taken from the DLL search path (not checked)",
          "HKCU\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit: no such key",
          "ActiveRuntime: \"C:\\Runtime\\runtime.json\"; manifest OK (Test); library OK (64-bit DLL); unsigned",
          "installed version: 1.0.0 (HKLM, \"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\")",
          "(not there yet: the panel starts at its defaults)", "runtime: Test Runtime 1.0.0",
          "format: 91 (B8G8R8A8_UNORM_SRGB)", "setup: ready (Swapchain=800x450 imagenes=3)", "ended: no unload line"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    for (const auto& line : report.lines)
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
}

TEST(DoctorDiagnose, FindsEachFault) {
    struct Case {
        const char* what;
        void (*plant)(Fixture&);
        int serious;  // problems that count for the exit code
        int warnings;
        const char* said;  // in a line or a problem
    } cases[] = {
        {"a dangling enabled implicit entry",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::dword("C:\\Gone\\x.json", 0)); },
         1, 0, "its manifest is missing; the loader then refuses to start VR"},
        {"a dangling disabled entry is harmless",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::dword("C:\\Gone\\x.json", 1)); },
         0, 1, "REG_DWORD 1 (disabled); manifest MISSING"},
        {"a dangling explicit entry breaks only apps that ask for it",
         [](Fixture& f) {
             f.explicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword("C:\\Gone\\y.json", 0)}};
         },
         0, 1, "The explicit layer \"C:\\Gone\\y.json\": its manifest is missing"},
        {"a string value hides every entry after it, ours too",
         [](Fixture& f) {
             auto& values = f.implicitKey(Hive::LocalMachine).values;
             values.insert(values.begin(), Fixture::text("C:\\Bad\\string.json", "1"));
         },
         2, 0, "\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\": REG_DWORD; NOT READ by the loader"},
        {"a string value after ours",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.push_back(Fixture::text("C:\\Bad\\s.json", "x")); },
         1, 0,
         "reg delete \"HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit\" /v \"C:\\Bad\\s.json\" /f /reg:64"},
        {"a QWORD value",
         [](Fixture& f) {
             f.implicitKey(Hive::CurrentUser) = {true, {}, {{"C:\\q.json", doctor::kRegQword, 8, 0, {}}}};
         },
         1, 0, "REG_QWORD; ERROR: not a DWORD"},
        {"our layer disabled by its variable", [](Fixture& f) { f.environment["DISABLE_TAMSELL_OVERLAY"] = "1"; }, 1, 0,
         "DISABLE_TAMSELL_OVERLAY SET (layer off)"},
        {"our layer switched off in the registry",
         [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values[1].dword = 1; }, 1, 0, "registered but not loaded"},
        {"our layer not registered", [](Fixture& f) { f.implicitKey(Hive::LocalMachine).values.pop_back(); }, 1, 0,
         "installed version: not registered"},
        {"our layer registered in both hives",
         [](Fixture& f) {
             f.implicitKey(Hive::CurrentUser) = {true, {}, {Fixture::dword(kOurs, 0)}};
         },
         0, 1, "registered 2 times"},
        {"our DLL missing", [](Fixture& f) { f.files.erase(kOurDll); }, 2, 0, "library MISSING"},
        {"our DLL 32-bit", [](Fixture& f) { f.files[kOurDll] = makePeImage({.machine = 0x14C, .magic = 0x10B}); }, 2, 0,
         "is a x86 DLL, not a 64-bit DLL"},
        {"our DLL not a PE file", [](Fixture& f) { f.files[kOurDll] = bytes("not a DLL at all, just text......"); }, 2,
         0, "no MZ header"},
        {"our DLL unsigned", [](Fixture& f) { f.files[kOurDll] = makePeImage({}); }, 0, 1,
         "switch this layer off and try again: reg add \"HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit\" /v "
         "\"C:\\Program Files\\Tamsell Overlay\\Tamsell_Overlay.json\" /t REG_DWORD /d 1 /f /reg:64"},
        {"a damaged signature",
         [](Fixture& f) { f.files[kOurDll] = makePeImage({.securityOffset = 0x100, .securitySize = 0x4000}); }, 0, 1,
         "signature DAMAGED"},
        {"a broken manifest", [](Fixture& f) { f.files[kOther] = bytes("{\"file_format_version\": \"1.0.0\","); }, 1, 0,
         "manifest BAD (not valid JSON"},
        {"an implicit layer without a disable variable",
         [](Fixture& f) { f.files[kOther] = bytes(layerManifest("XR_APILAYER_other", "other_layer.dll", "")); }, 0, 1,
         "names no disable_environment"},
        {"XR_RUNTIME_JSON overrides the registry",
         [](Fixture& f) { f.environment["XR_RUNTIME_JSON"] = "D:\\dev\\rt.json"; }, 0, 1,
         "XR_RUNTIME_JSON: \"D:\\dev\\rt.json\" (used instead of ActiveRuntime)"},
        {"no runtime", [](Fixture& f) { f.registry.activeRuntime.reset(); }, 1, 0, "ActiveRuntime: not set"},
        {"a runtime whose manifest is gone", [](Fixture& f) { f.files.erase(kRuntime); }, 1, 0, "manifest MISSING"},
        {"a 32-bit runtime", [](Fixture& f) { f.files[kRuntimeDll] = makePeImage({.machine = 0x14C, .magic = 0x10B}); },
         1, 0, "The active OpenXR runtime: its library"},
        {"ActiveRuntime not a string",
         [](Fixture& f) { f.registry.activeRuntime = Fixture::dword("ActiveRuntime", 1); }, 1, 0, "not a string"},
        {"a key that cannot be read",
         [](Fixture& f) {
             f.explicitKey(Hive::LocalMachine) = {true, "access denied", {}};
         },
         1, 0, "cannot be read (access denied)"},
        {"no log", [](Fixture& f) { f.files.erase(kLog); }, 0, 1, "(not there)"},
        {"the last run logged an error",
         [](Fixture& f) {
             f.files[kLog] = bytes(kGoodLog +
                                   "[20:00:02.000] ERROR: el runtime no ofrece ningun formato compatible "
                                   "(91, 87, 29, 28).\r\n");
         },
         1, 0, "update your headset's software"},
        {"the last run stopped before setup",
         [](Fixture& f) {
             f.files[kLog] = bytes(
                 "[1] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n[2] xrCreateSession OK.\r\n"
                 "[3] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n");
         },
         1, 0, "ended before the overlay was set up"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        c.plant(fixture);
        const auto report = fixture.run();
        const std::string text = joined(report);
        EXPECT_EQ(report.seriousCount(), c.serious) << c.what << "\n" << text;
        EXPECT_EQ(int(report.problems.size()) - report.seriousCount(), c.warnings) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << c.what << ": no \"" << c.said << "\"\n" << text;
    }
}

}  // namespace

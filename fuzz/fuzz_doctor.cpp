// tamsell-doctor's readers over any bytes: a manifest (as a layer's and as a
// runtime's), a DLL's headers and the layer's log. libFuzzer hands over a
// buffer of exactly `size` bytes, so a read past it is an ASan report.
//
// A manifest that is accepted has a library path; a DLL check that fails
// says why; the log's last run is found only with its banner, and its lists
// hold no line twice.
#include <algorithm>
#include <cstdint>
#include <string>

#include "doctor_checks.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (auto kind : {doctor::ManifestKind::ApiLayer, doctor::ManifestKind::Runtime}) {
        std::string error;
        const auto manifest = doctor::parseManifest(data, size, kind, error);
        check(manifest ? !manifest->libraryPath.empty() : !error.empty());
        // Under 1.0.x's rules no fewer manifests pass, and a throw is a throw.
        const auto lenient = doctor::readManifest(data, size, kind, doctor::LoaderRules::Lenient);
        check(!manifest || lenient.outcome == doctor::ManifestOutcome::Read);
        check(lenient.outcome == doctor::ManifestOutcome::Read ? !lenient.manifest.libraryPath.empty()
                                                               : !lenient.error.empty());
        if (manifest)
            doctor::resolveLibraryPath(
                std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64)),
                manifest->libraryPath);
    }

    const auto pe = doctor::checkPe(data, size, size);
    check(pe.valid == pe.problem.empty());
    check(!pe.is64 || pe.valid);
    check(pe.signatureInsideFile || pe.signaturePresent);

    const auto run = doctor::summarizeLog(reinterpret_cast<const char*>(data), size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(run.runFound == (text.find("=== Tamsell_Overlay.dll CARGADA") != std::string_view::npos));
    check(!run.runFound || !run.setup.empty());
    for (const auto* list : {&run.errors, &run.warnings})
        for (std::size_t i = 0; i < list->size(); ++i)
            check(std::count(list->begin(), list->end(), (*list)[i]) == 1);

    for (const std::string& line : {doctor::printable(text)})
        check(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
    return 0;
}

// The machine as tamsell-doctor's checks see it on Windows: the OpenXR
// registry, files, environment variables, elevation, the loader beside
// iRacing and this overlay's paths (the layer's own Documents lookup). Shared
// by tamsell-doctor.exe and the driver's program, which runs the same checks.
#pragma once

#include <string>

#include "doctor_checks.h"

namespace doctor {

RegistrySnapshot readRegistry();
Machine thisMachine();
// diagnose(readRegistry(), thisMachine()). May throw std::bad_alloc.
Report checkThisMachine();

bool runningElevated();

}  // namespace doctor

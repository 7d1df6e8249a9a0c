#include "app_win32.h"

namespace app {

std::string runDoctorChecks() {
    return "The checks are not part of this build yet.\r\n";
}

}  // namespace app

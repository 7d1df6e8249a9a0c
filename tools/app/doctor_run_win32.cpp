/*
 * Joins the lines of the machine's check report into one CRLF text; an exception replaces whatever
 * was gathered with a single sentence.
 */
#include <new>

#include "app_win32.h"
#include "doctor_machine.h"

namespace app {

std::string runDoctorChecks() {
    std::string text;
    try {
        for (const std::string& line : doctor::reportText(doctor::checkThisMachine()))
            text += line + "\r\n";
    } catch (const std::bad_alloc&) {
        text = "The computer ran out of memory before the checks were done.\r\n";
    } catch (...) {
        text = "The checks could not be finished.\r\n";
    }
    return text;
}

}  // namespace app

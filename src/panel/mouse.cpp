// Placeholder until this part is built.
#include "panel/input.h"

void pollMouseGestures() {}

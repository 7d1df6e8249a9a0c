// Placeholder until this part is built.
#include "platform/platform.h"


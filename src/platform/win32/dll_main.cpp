// Placeholder until this part is built.
#include "layer/lifecycle.h"


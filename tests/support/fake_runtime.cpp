#include "fake_runtime.h"

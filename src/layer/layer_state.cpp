#include "layer/layer_state.h"

// Initialised at compile time: DllMain and the host library's load handler
// may run before any constructor of the library has. The priority makes its
// destructor the first one registered, so that it runs after every exit
// handler the library registers later, whatever the order of the objects at
// link time.
// clang before 15 cannot evaluate libstdc++'s std::string constructor at
// compile time and refuses the whole record; gcc, which builds the product,
// still checks it.
#if defined(__clang__) && __clang_major__ < 15
#define TAMSELL_CONSTINIT
#else
#define TAMSELL_CONSTINIT constinit
#endif
TAMSELL_CONSTINIT LayerState layerState __attribute__((init_priority(101)));

void resetLayerState() { layerState = LayerState{}; }

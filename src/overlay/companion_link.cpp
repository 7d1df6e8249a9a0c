// Placeholder until this part is built.
#include "overlay/overlay.h"

void connectCompanionApp(ConnectForm) {}
void pollCompanionApp() {}
void closeCompanionApp() {}

#include "kcplot/KcPlVersion.h"

// Compiled into the library: the values of the build that made it, not the host's headers.
int KcPlGetVersion() { return KCPLOT_VERSION; }

const char* KcPlGetVersionString() { return KCPLOT_VERSION_STRING; }

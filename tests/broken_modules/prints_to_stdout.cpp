// Prints as it is loaded, and again whenever an instance is made.
#include "broken_module.h"

static const int g_printed =
    std::printf("prints_to_stdout: loaded (a module's message on stdout)\n");

BROKEN_MODULE_LIBRARY(Flaw::PrintsToStdout, "prints_to_stdout")

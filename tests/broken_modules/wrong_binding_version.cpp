#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::WrongBindingVersion, "wrong_binding_version")

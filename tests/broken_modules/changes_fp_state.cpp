#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::ChangesFpState, "changes_fp_state")

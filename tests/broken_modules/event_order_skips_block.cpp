#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::EventOrderSkipsBlock, "event_order_skips_block")

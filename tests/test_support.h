// Helpers shared by the tests.
#pragma once

#include "float_bits.h"

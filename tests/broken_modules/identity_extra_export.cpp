// A function of the smoother's that one identity fault exports besides the
// two entry points (broken_identity_third_export); the others leave it local.
#include "se_platform.h"

#include <cstdint>

extern "C" int32_t SE_CALL smootherVersion() {
    return 1;
}

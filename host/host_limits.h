// How much of a library's answers a host reads before it calls them endless.
// HostedModule, the catalogue reader and the validator read by these limits,
// so that a library the validator passes is one the host reads whole.
#pragma once

#include <cstdint>

// Catalogue entries: a library whose indices 0 to this all answer has a
// catalogue without end.
constexpr int32_t kMaxCatalogueEntries = 256;

// Pin descriptions of one module type: more means the module never stops
// answering.
constexpr int32_t kMaxPinDescriptions = 1024;

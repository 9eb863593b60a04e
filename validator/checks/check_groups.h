// The check groups of `modhost validate`, one a file in this folder. The
// validator's top (validate.cpp) runs each in a child of its own and calls
// it there; every group reports one result per check through the harness's
// reporter.
#pragma once

#include "validate_probe.h"

#include <cstdint>
#include <string>

namespace validate {

// The Binary checks that need the library loaded as a host loads it; the
// others read its file (CheckIdentity). A DLL on Linux lists these as not run.
namespace binary_check {
constexpr const char* kLoad = "Binary/load";
constexpr const char* kCatalogue = "Binary/catalogue";
constexpr const char* kTexts = "Binary/texts";
constexpr const char* kInterfaceVersion = "Binary/interface-version";
constexpr const char* kHostWords = "Binary/host-words";
constexpr const char* kLoaded[] = {kLoad, kCatalogue, kTexts, kInterfaceVersion, kHostWords};
} // namespace binary_check

// Binary checks the library as a whole; the others one type.
// CheckIdentity is Binary's part that reads the file alone
// (library_identity.h), all that runs of a DLL where none can be loaded.
void CheckIdentity(const std::string& path, Reporter& reporter);
void CheckBinary(const std::string& path, ModuleLibrary& library, Reporter& reporter,
                 int32_t* type_count);
void CheckFactory(Harness& h);
void CheckDispatcher(Harness& h);
void CheckOpen(Harness& h);
void CheckProcessing(Harness& h);
// Part of Processing: output after each input was non-finite for one block.
void CheckNonFiniteRecovery(Harness& h);
void CheckEvents(Harness& h);
void CheckLifetime(Harness& h);
void CheckTiming(Harness& h);
void CheckFpEnvironment(Harness& h);
void CheckRealtime(Harness& h);

} // namespace validate

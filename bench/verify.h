// --verify: no timing. The floor recurrences must give the module's output
// bits where no check-sample work changes them, each case must drive what it
// says, and the instance must hold the block size the host sent.
#pragma once

namespace bench {

// Prints `what` with ok or FAILED, and counts a failure.
void Check(const char* what, bool ok, int& failures);

// Every check; returns the number that failed.
int Verify();

} // namespace bench

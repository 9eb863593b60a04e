// Files the validator and the fuzzer write for their user: never a partial
// one, and never one that was there before unless the user named it.
#pragma once

#include <string>

namespace report_files {

// Creates `path` with `text`; false, with nothing left behind, when the
// file already exists or cannot be written whole.
bool CreateNew(const std::string& path, const std::string& text);

// Writes `text` to `path`, which the user named, through a new file in the
// same folder renamed over it: a reader sees the old file or the new one.
bool Replace(const std::string& path, const std::string& text);

} // namespace report_files

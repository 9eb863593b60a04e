// The judging half of library_identity.h, on an image already parsed: the
// validator's tests give it images of their own making.
#pragma once

#include "binary_image.h"
#include "library_identity.h"

#include <string>

// Judges `image` as the file called `file_name` (no folder).
LibraryIdentity JudgeLibraryIdentity(const BinaryImage& image, const std::string& file_name);

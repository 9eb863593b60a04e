// The two readers behind ParseBinaryImage (binary_image.h): ELF32
// (elf_image.cpp) and PE32 (pe_image.cpp). Each fills *image from a
// bounds-checked reader of the whole file, or returns false with a one-line
// reason in *error.
#pragma once

#include "binary_image.h"
#include "byte_reader.h"

#include <cstddef>
#include <string>

// Bounds the walks, so a crafted file cannot make a reader spin.
constexpr size_t kMaxEntries = 65536;

bool ParseElfImage(const ByteReader& reader, BinaryImage* image, std::string* error);
bool ParsePeImage(const ByteReader& reader, BinaryImage* image, std::string* error);

// The check a host makes before it hands a file to the system's loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether a file's bytes are a shared library that a 32-bit i386 process can
// hand to the system's loader: an ELF shared object (ET_DYN) or a PE DLL by
// its magic number, of 32-bit class, for i386, and whole: every byte its
// headers place in the file (program and section headers, segments, sections)
// is there. The loader maps a file by what its headers say, so a cut-short
// one would end the loading process with a bus error instead of a refusal.
// On refusal returns false with what is wrong in *problem, worded to follow
// "cannot load FILE: ", e.g. "it is cut short: ...".
bool CheckLoadable(const uint8_t* bytes, size_t size, std::string* problem);

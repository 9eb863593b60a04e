// A small reader for 32-bit Windows PE images (DLLs and programs), portable
// C++ with no Windows header, for black-box checks of the built Module.dll:
// its export table, the DLLs it imports, and its version resource.
//
// Every read is bounds-checked; a malformed or truncated file makes Parse
// fail with a reason and never reads outside the bytes it was given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PeExport {
    uint32_t ordinal = 0;   // biased: Base + index, as a host names it
    std::string name;       // empty when exported by ordinal only
    uint32_t rva = 0;       // the function's address in the image
    bool forwarder = false; // rva points at a "DLL.name" text, not code
};

struct PeImport {
    std::string dll;                // as written in the image, e.g. "KERNEL32.dll"
    std::vector<std::string> names; // imported by name; "#N" for by ordinal
    bool delay_loaded = false;
};

struct PeVersionInfo {
    bool present = false;
    uint32_t signature = 0; // VS_FIXEDFILEINFO.dwSignature, 0xFEEF04BD
    uint32_t file_type = 0; // VFT_APP 1, VFT_DLL 2
    // StringFileInfo entries of every table, by key, e.g. "FileDescription";
    // values converted from UTF-16 to UTF-8.
    std::map<std::string, std::string> strings;
    std::vector<std::string> string_tables; // table keys, e.g. "040904B0"
};

struct PeImage {
    uint16_t machine = 0;         // 0x014C: i386
    uint16_t characteristics = 0; // 0x2000: a DLL
    uint16_t magic = 0;           // 0x010B: PE32
    uint32_t image_base = 0;
    bool has_export_table = false;
    std::string export_dll_name; // the name the export table gives the library
    uint32_t export_base = 0;
    std::vector<PeExport> exports; // one per non-empty address table slot, by ordinal
    std::vector<PeImport> imports; // normal imports first, then delay-loaded ones
    PeVersionInfo version;
};

// Parses `bytes` (the whole file). On failure returns false and leaves a
// one-line reason in *error; *image is then partly filled.
bool ParsePeImage(const std::vector<uint8_t>& bytes, PeImage* image, std::string* error);

// Reads the file at `path` and parses it.
bool ReadPeImage(const std::string& path, PeImage* image, std::string* error);

// True for the DLLs every Windows system provides and a library may import:
// KERNEL32.dll, msvcrt.dll, ucrtbase.dll and the api-ms-win-crt-* sets.
// Compared without regard to case, as Windows does.
bool IsWindowsSystemDll(const std::string& dll);

// What a module binary shows as a file, before anything loads it: the machine
// it is built for, the symbols it exports, the libraries it imports and, for
// a Windows DLL, its export table's name and its version resource (for a
// shared object, its SONAME). Reads the two formats we build: 32-bit ELF
// shared objects (Module.so) and 32-bit PE images (Module.dll), in portable
// C++ with no system header of either.
//
// Every read is bounds-checked: a damaged or truncated file makes the parse
// fail with a one-line reason, and nothing outside the given bytes is read.
// The validator and the tests read whole images; a host asks no more than
// whether a file is whole and loadable (loadable_check.h), which it reads off
// the same headers (image_formats.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class BinaryFormat { Unknown, Elf32, Pe32 };

struct ExportedSymbol {
    std::string name;       // empty for a PE export by ordinal only
    uint32_t ordinal = 0;   // PE: biased (Base + index), as a host names it; ELF: 0
    uint32_t address = 0;   // PE: the RVA; ELF: the symbol's value
    bool function = false;  // ELF: a function symbol; PE: not recorded, false
    bool forwarder = false; // PE: the address names a "DLL.name" text, not code
};

struct ImportedLibrary {
    std::string name;                 // "KERNEL32.dll"; ELF: a DT_NEEDED entry, "libc.so.6"
    std::vector<std::string> symbols; // PE: imported by name, "#N" by ordinal; ELF: empty
    bool delay_loaded = false;        // PE: from the delay-import table
};

// A PE image's VS_VERSIONINFO resource.
struct VersionResource {
    bool present = false;
    uint32_t signature = 0; // VS_FIXEDFILEINFO.dwSignature, 0xFEEF04BD
    uint32_t file_type = 0; // VFT_APP 1, VFT_DLL 2
    // StringFileInfo entries of every table, by key, e.g. "FileDescription";
    // values converted from UTF-16 to UTF-8.
    std::map<std::string, std::string> strings;
    std::vector<std::string> string_tables; // table keys, e.g. "040904B0"
};

struct BinaryImage {
    BinaryFormat format = BinaryFormat::Unknown;
    // ELF e_machine (3: i386) or PE COFF machine (0x014C: i386).
    uint16_t machine = 0;
    bool IsI386() const;

    // Defined global symbols (ELF, in symbol table order) or export address
    // table slots in use (PE, by ordinal).
    std::vector<ExportedSymbol> exports;
    std::vector<std::string> ExportNames() const; // sorted, without the unnamed
    // PE: normal imports first, then delay-loaded ones; ELF: DT_NEEDED, in order.
    std::vector<ImportedLibrary> imports;

    // ELF only: the DT_SONAME entry, the name the library was linked under.
    bool has_soname = false;
    std::string soname;
    // ELF only: the folders the loader searches first for the needed
    // libraries, as written ($ORIGIN unexpanded): DT_RUNPATH's, or where the
    // library has none, DT_RPATH's.
    std::vector<std::string> run_path;

    // PE only.
    uint16_t characteristics = 0; // 0x2000: a DLL
    uint16_t optional_magic = 0;  // 0x010B: PE32
    uint32_t image_base = 0;
    bool has_export_table = false;
    std::string export_name; // the name the export table gives the library
    uint32_t export_base = 0;
    VersionResource version;
};

// Parses a whole file's bytes, ELF or PE by its magic number. On failure
// returns false with a one-line reason in *error; *image is then partly filled.
bool ParseBinaryImage(const uint8_t* bytes, size_t size, BinaryImage* image, std::string* error);
bool ParseBinaryImage(const std::vector<uint8_t>& bytes, BinaryImage* image, std::string* error);

// Reads the file at `path` and parses it.
bool ReadBinaryImage(const std::string& path, BinaryImage* image, std::string* error);

// The format the first bytes of the file at `path` announce (ELF's magic
// number, or an MZ header, read as PE), without reading the rest: Unknown
// for any other file, and for one that cannot be read.
BinaryFormat FormatOfFile(const std::string& path);

// True for the DLLs every Windows system provides and a library may import:
// KERNEL32.dll, msvcrt.dll, ucrtbase.dll and the api-ms-win-crt-* sets.
// Compared without regard to case, as Windows does.
bool IsWindowsSystemDll(const std::string& dll);

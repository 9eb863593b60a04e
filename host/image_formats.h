// The layout of the two formats a module binary comes in, 32-bit ELF and
// 32-bit PE: the headers and their tables, read through a bounds-checked
// ByteReader (byte_reader.h). The load check (loadable_check.h) and the two
// readers behind ParseBinaryImage (binary_image.h) read headers only here;
// each decides for itself what the fields mean for it.
#pragma once

#include "binary_image.h"
#include "byte_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Offsets and values of the 32-bit ELF format (the system's elf.h gives the
// same, but a Windows build has none).
namespace elf32 {
constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kClass32 = 1, kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint16_t kTypeRelocatable = 1, kTypeExecutable = 2, kTypeShared = 3, kTypeCore = 4;
constexpr uint16_t kMachineI386 = 3;
constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSectionHeaderSize = 40;

inline bool IsElf(const ByteReader& r) {
    return r.Has(0, 4) && std::memcmp(r.Data(), kMagic, 4) == 0;
}

// The file header's fields, each as far as the file holds it (0 where it
// does not).
struct Header {
    uint8_t elf_class = 0; // kClass32, kClass64
    uint8_t data = 0;      // kLittleEndian
    uint16_t type = 0;
    uint16_t machine = 0;
    uint32_t program_table = 0, section_table = 0; // file offsets
    uint16_t program_entry_size = 0, program_count = 0;
    uint16_t section_entry_size = 0, section_count = 0;
};
Header ReadHeader(const ByteReader& r);

// Entry `index` of the program table: where its segment's bytes lie in the
// file. Fields the file does not hold are 0.
struct Segment {
    uint32_t offset = 0, file_size = 0;
};
Segment ReadSegment(const ByteReader& r, const Header& header, uint32_t index);

// Entry `index` of the section table. Fields the file does not hold are 0.
struct Section {
    uint32_t type = 0, offset = 0, size = 0, link = 0;
};
Section ReadSection(const ByteReader& r, const Header& header, uint32_t index);
} // namespace elf32

// Offsets and values of the 32-bit PE format.
namespace pe32 {
constexpr uint16_t kMzMagic = 0x5A4D;       // "MZ"
constexpr uint32_t kSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kDllFlag = 0x2000;         // in the COFF characteristics
constexpr uint16_t kOptionalMagic32 = 0x010B; // PE32
constexpr uint16_t kOptionalMagic64 = 0x020B; // PE32+
constexpr uint32_t kImageBaseAt = 28;         // in the optional header
constexpr uint32_t kHeadersSizeAt = 60;       // SizeOfHeaders
constexpr uint32_t kDirectoryCountAt = 92;    // NumberOfRvaAndSizes
constexpr uint32_t kDirectoriesAt = 96;       // the data directories, 8 bytes each
constexpr uint32_t kSectionHeaderSize = 40;

inline bool HasMzHeader(const ByteReader& r) {
    uint16_t mz = 0;
    return r.U16(0, &mz) && mz == kMzMagic;
}

// The file offset of the COFF header, behind the signature the MZ header's
// pointer (at 0x3C) names; false where the file holds no such signature.
bool CoffOffset(const ByteReader& r, uint64_t* coff);

// The COFF header's fields and where the optional header and the section
// table start.
struct CoffHeader {
    uint16_t machine = 0, section_count = 0, optional_size = 0, characteristics = 0;
    uint64_t optional = 0;      // file offset of the optional header
    uint64_t section_table = 0; // file offset of the section table
};
// False where the file cuts the COFF header short.
bool ReadCoffHeader(const ByteReader& r, uint64_t coff, CoffHeader* header);

// Entry `index` of the section table; false where the file cuts it short.
struct Section {
    uint32_t virtual_address = 0, virtual_size = 0;
    uint32_t raw_offset = 0, raw_size = 0;
};
bool ReadSection(const ByteReader& r, const CoffHeader& header, uint32_t index, Section* section);
} // namespace pe32

// Bounds the walks, so a crafted file cannot make a reader spin.
constexpr size_t kMaxEntries = 65536;

// The two readers behind ParseBinaryImage: ELF32 (elf_image.cpp) and PE32
// (pe_image.cpp). Each fills *image from a bounds-checked reader of the whole
// file, or returns false with a one-line reason in *error.
bool ParseElfImage(const ByteReader& reader, BinaryImage* image, std::string* error);
bool ParsePeImage(const ByteReader& reader, BinaryImage* image, std::string* error);

// Whether a file is a whole i386 shared library this host's loader may map
// (see loadable_check.h): the header's word size, byte order, type and
// machine, then the extent of everything its tables place in the file.
#include "loadable_check.h"

#include "image_formats.h"

#include <algorithm>
#include <string>

namespace {

enum class Format { Elf, Pe };

// The machine names a refusal gives for the machines one meets.
std::string MachineName(Format format, uint16_t machine) {
    static const struct {
        Format format;
        uint16_t machine;
        const char* name;
    } kNames[] = {
        {Format::Elf, 3, "i386"},       {Format::Elf, 62, "x86-64"},
        {Format::Elf, 40, "ARM"},       {Format::Elf, 183, "AArch64"},
        {Format::Elf, 8, "MIPS"},       {Format::Elf, 20, "PowerPC"},
        {Format::Elf, 243, "RISC-V"},   {Format::Pe, 0x014C, "i386"},
        {Format::Pe, 0x8664, "x86-64"}, {Format::Pe, 0x01C4, "ARM"},
        {Format::Pe, 0xAA64, "ARM64"},
    };
    for (const auto& n : kNames)
        if (n.format == format && n.machine == machine)
            return n.name;
    return "machine " + std::to_string(machine);
}

bool Refuse(std::string* problem, const std::string& reason) {
    *problem = reason;
    return false;
}

std::string CutShort(uint64_t described, size_t size) {
    return "it is cut short: its headers place " + std::to_string(described) +
           " bytes in the file, which holds " + std::to_string(size) +
           "; copy or build the library again";
}

constexpr const char* kWhatThisHostLoads = "this host loads 32-bit i386 module libraries";

// Every byte the program headers, the section headers, the segments and the
// sections (but for those that take no room in the file) place in the file.
bool ElfWhole(const ByteReader& r, const elf32::Header& h, size_t size, std::string* problem) {
    const uint32_t ph_offset = h.program_table, sh_offset = h.section_table;
    const uint16_t ph_size = h.program_entry_size, ph_count = h.program_count;
    const uint16_t sh_size = h.section_entry_size, sh_count = h.section_count;
    if (ph_count == 0)
        return Refuse(problem, "it has no program headers, so there is nothing the loader could "
                               "load; build it as a shared library");
    if (ph_size != elf32::kProgramHeaderSize)
        return Refuse(problem, "its program headers are damaged (entries of " +
                                   std::to_string(ph_size) + " bytes, not 32)");
    uint64_t described =
        std::max<uint64_t>(elf32::kHeaderSize, uint64_t{ph_offset} + uint64_t{ph_count} * ph_size);
    const bool sections = sh_count != 0 && sh_size == elf32::kSectionHeaderSize;
    if (sections)
        described = std::max(described, uint64_t{sh_offset} + uint64_t{sh_count} * sh_size);
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    for (uint32_t i = 0; i < ph_count; ++i) {
        const elf32::Segment segment = elf32::ReadSegment(r, h, i);
        described = std::max(described, uint64_t{segment.offset} + segment.file_size);
    }
    constexpr uint32_t kShtNull = 0, kShtNobits = 8;
    for (uint32_t i = 0; sections && i < sh_count; ++i) {
        const elf32::Section section = elf32::ReadSection(r, h, i);
        if (section.type != kShtNull && section.type != kShtNobits)
            described = std::max(described, uint64_t{section.offset} + section.size);
    }
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    return true;
}

// The PE headers' machine, word size and DLL flag, then the extent of the
// headers and of every section's bytes.
[[maybe_unused]] bool PeLoadable(const ByteReader& r, size_t size, std::string* problem) {
    uint64_t coff = 0;
    if (!pe32::CoffOffset(r, &coff))
        return Refuse(problem, "it has an MZ header but no PE header: it is no Windows DLL (or it "
                               "is cut short)");
    pe32::CoffHeader h;
    uint16_t magic = 0;
    uint32_t headers_size = 0;
    if (!pe32::ReadCoffHeader(r, coff, &h) || !r.U16(h.optional, &magic) ||
        !r.U32(h.optional + pe32::kHeadersSizeAt, &headers_size))
        return Refuse(problem, "it is cut short inside its PE headers; copy or build the library "
                               "again");
    if (magic == pe32::kOptionalMagic64)
        return Refuse(problem, std::string("it is a 64-bit DLL; ") + kWhatThisHostLoads);
    if ((h.characteristics & pe32::kDllFlag) == 0)
        return Refuse(problem, "it is a program (.exe), not a DLL");
    if (h.machine != pe32::kMachineI386)
        return Refuse(problem, "it is built for " + MachineName(Format::Pe, h.machine) + "; " +
                                   kWhatThisHostLoads);
    uint64_t described = std::max<uint64_t>(
        headers_size, h.section_table + uint64_t{pe32::kSectionHeaderSize} * h.section_count);
    for (uint32_t i = 0; i < h.section_count && described <= size; ++i) {
        // The section table lies in the file: `described` covers it.
        pe32::Section section;
        pe32::ReadSection(r, h, i, &section);
        if (section.raw_size != 0)
            described = std::max(described, uint64_t{section.raw_offset} + section.raw_size);
    }
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    return true;
}

// The ELF header's word size, byte order, type and machine, then the extent
// of everything its tables place in the file.
[[maybe_unused]] bool ElfLoadable(const ByteReader& r, size_t size, std::string* problem) {
    const elf32::Header h = elf32::ReadHeader(r);
    if (h.elf_class == elf32::kClass64)
        return Refuse(problem, std::string("it is a 64-bit library; ") + kWhatThisHostLoads);
    if (h.elf_class != elf32::kClass32 && r.Has(0, 5))
        return Refuse(problem,
                      "its ELF header is damaged (class " + std::to_string(h.elf_class) + ")");
    if (!r.Has(0, elf32::kHeaderSize))
        return Refuse(problem, "it is cut short: an ELF header needs 52 bytes, the file holds " +
                                   std::to_string(size) + "; copy or build the library again");
    if (h.data != elf32::kLittleEndian)
        return Refuse(problem, std::string("it is a big-endian ELF file; ") + kWhatThisHostLoads);
    if (h.type != elf32::kTypeShared) {
        const char* what = h.type == elf32::kTypeRelocatable
                               ? "an object file (.o), not a shared library; link "
                                 "it with -shared"
                           : h.type == elf32::kTypeExecutable ? "a program, not a shared library"
                           : h.type == elf32::kTypeCore       ? "a core dump, not a shared library"
                                                              : nullptr;
        return Refuse(problem, what != nullptr ? std::string("it is ") + what
                                               : "its ELF type is " + std::to_string(h.type) +
                                                     ", not a shared library");
    }
    if (h.machine != elf32::kMachineI386)
        return Refuse(problem, "it is built for " + MachineName(Format::Elf, h.machine) + "; " +
                                   kWhatThisHostLoads);
    return ElfWhole(r, h, size, problem);
}

} // namespace

bool CheckLoadable(const uint8_t* bytes, size_t size, std::string* problem) {
    problem->clear();
    const ByteReader r(bytes, size);
    const bool pe = pe32::HasMzHeader(r);
    if (size == 0)
        return Refuse(problem, "the file is empty");
#if defined(_WIN32)
    if (elf32::IsElf(r))
        return Refuse(problem, "it is an ELF shared library, for Linux; this host loads Windows "
                               "DLLs");
    if (pe)
        return PeLoadable(r, size, problem);
#else
    if (pe)
        return Refuse(problem, "it is a Windows DLL; this host loads ELF shared libraries (.so)");
    if (elf32::IsElf(r))
        return ElfLoadable(r, size, problem);
#endif
    return Refuse(problem, "it is not a shared library: it starts with neither an ELF nor a PE "
                           "header");
}

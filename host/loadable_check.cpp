// Whether a file is a whole i386 shared library this host's loader may map
// (see loadable_check.h): the header's word size, byte order, type and
// machine, then the extent of everything its tables place in the file.
#include "loadable_check.h"

#include "byte_reader.h"

#include <algorithm>
#include <string>

namespace {

// The ELF header's facts shared with the loader's check (byte_reader.h).
constexpr uint8_t kElfClass32 = elf32::kClass32;
constexpr uint8_t kElfLittleEndian = elf32::kLittleEndian;
constexpr uint32_t kElfHeaderSize = elf32::kHeaderSize;
constexpr uint32_t kSectionHeaderSize = elf32::kSectionHeaderSize;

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
bool ElfWhole(const ByteReader& r, size_t size, std::string* problem) {
    uint32_t ph_offset = 0, sh_offset = 0;
    uint16_t ph_size = 0, ph_count = 0, sh_size = 0, sh_count = 0;
    r.U32(28, &ph_offset);
    r.U32(32, &sh_offset);
    r.U16(42, &ph_size);
    r.U16(44, &ph_count);
    r.U16(46, &sh_size);
    r.U16(48, &sh_count);
    constexpr uint16_t kProgramHeaderSize = 32;
    if (ph_count == 0)
        return Refuse(problem, "it has no program headers, so there is nothing the loader could "
                               "load; build it as a shared library");
    if (ph_size != kProgramHeaderSize)
        return Refuse(problem, "its program headers are damaged (entries of " +
                                   std::to_string(ph_size) + " bytes, not 32)");
    uint64_t described =
        std::max<uint64_t>(kElfHeaderSize, uint64_t{ph_offset} + uint64_t{ph_count} * ph_size);
    const bool sections = sh_count != 0 && sh_size == kSectionHeaderSize;
    if (sections)
        described = std::max(described, uint64_t{sh_offset} + uint64_t{sh_count} * sh_size);
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    for (uint32_t i = 0; i < ph_count; ++i) {
        uint32_t offset = 0, file_size = 0;
        r.U32(ph_offset + uint64_t{i} * ph_size + 4, &offset);
        r.U32(ph_offset + uint64_t{i} * ph_size + 16, &file_size);
        described = std::max(described, uint64_t{offset} + file_size);
    }
    constexpr uint32_t kShtNull = 0, kShtNobits = 8;
    for (uint32_t i = 0; sections && i < sh_count; ++i) {
        uint32_t type = 0, offset = 0, section_size = 0;
        r.U32(sh_offset + uint64_t{i} * sh_size + 4, &type);
        r.U32(sh_offset + uint64_t{i} * sh_size + 16, &offset);
        r.U32(sh_offset + uint64_t{i} * sh_size + 20, &section_size);
        if (type != kShtNull && type != kShtNobits)
            described = std::max(described, uint64_t{offset} + section_size);
    }
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    return true;
}

// The PE headers' machine, word size and DLL flag, then the extent of the
// headers and of every section's bytes.
[[maybe_unused]] bool PeLoadable(const ByteReader& r, size_t size, std::string* problem) {
    uint32_t pe_offset = 0, signature = 0;
    if (!r.U32(0x3C, &pe_offset) || !r.U32(pe_offset, &signature) || signature != 0x00004550)
        return Refuse(problem, "it has an MZ header but no PE header: it is no Windows DLL (or it "
                               "is cut short)");
    const uint64_t coff = uint64_t{pe_offset} + 4, opt = coff + 20;
    uint16_t machine = 0, section_count = 0, optional_size = 0, characteristics = 0, magic = 0;
    uint32_t headers_size = 0;
    if (!r.U16(coff, &machine) || !r.U16(coff + 2, &section_count) ||
        !r.U16(coff + 16, &optional_size) || !r.U16(coff + 18, &characteristics) ||
        !r.U16(opt, &magic) || !r.U32(opt + 60, &headers_size))
        return Refuse(problem, "it is cut short inside its PE headers; copy or build the library "
                               "again");
    if (magic == 0x020B)
        return Refuse(problem, std::string("it is a 64-bit DLL; ") + kWhatThisHostLoads);
    if ((characteristics & 0x2000) == 0)
        return Refuse(problem, "it is a program (.exe), not a DLL");
    if (machine != 0x014C)
        return Refuse(problem, "it is built for " + MachineName(Format::Pe, machine) + "; " +
                                   kWhatThisHostLoads);
    uint64_t described =
        std::max<uint64_t>(headers_size, opt + optional_size + 40ull * section_count);
    for (uint32_t i = 0; i < section_count && described <= size; ++i) {
        uint32_t raw_size = 0, raw_offset = 0;
        r.U32(opt + optional_size + 40ull * i + 16, &raw_size);
        r.U32(opt + optional_size + 40ull * i + 20, &raw_offset);
        if (raw_size != 0)
            described = std::max(described, uint64_t{raw_offset} + raw_size);
    }
    if (described > size)
        return Refuse(problem, CutShort(described, size));
    return true;
}

// The ELF header's word size, byte order, type and machine, then the extent
// of everything its tables place in the file.
[[maybe_unused]] bool ElfLoadable(const ByteReader& r, size_t size, std::string* problem) {
    uint8_t elf_class = 0, data = 0;
    r.U8(4, &elf_class);
    r.U8(5, &data);
    if (elf_class == 2)
        return Refuse(problem, std::string("it is a 64-bit library; ") + kWhatThisHostLoads);
    if (elf_class != kElfClass32 && r.Has(0, 5))
        return Refuse(problem,
                      "its ELF header is damaged (class " + std::to_string(elf_class) + ")");
    if (!r.Has(0, kElfHeaderSize))
        return Refuse(problem, "it is cut short: an ELF header needs 52 bytes, the file holds " +
                                   std::to_string(size) + "; copy or build the library again");
    if (data != kElfLittleEndian)
        return Refuse(problem, std::string("it is a big-endian ELF file; ") + kWhatThisHostLoads);
    uint16_t type = 0, machine = 0;
    r.U16(16, &type);
    r.U16(18, &machine);
    if (type != 3) {
        const char* what = type == 1   ? "an object file (.o), not a shared library; link it "
                                         "with -shared"
                           : type == 2 ? "a program, not a shared library"
                           : type == 4 ? "a core dump, not a shared library"
                                       : nullptr;
        return Refuse(problem, what != nullptr ? std::string("it is ") + what
                                               : "its ELF type is " + std::to_string(type) +
                                                     ", not a shared library");
    }
    if (machine != 3)
        return Refuse(problem, "it is built for " + MachineName(Format::Elf, machine) + "; " +
                                   kWhatThisHostLoads);
    return ElfWhole(r, size, problem);
}

} // namespace

bool CheckLoadable(const uint8_t* bytes, size_t size, std::string* problem) {
    problem->clear();
    const ByteReader r(bytes, size);
    uint16_t mz = 0;
    const bool pe = r.U16(0, &mz) && mz == 0x5A4D;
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

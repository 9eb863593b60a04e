// Reads a 32-bit ELF shared object (Module.so): its machine, the symbols it
// defines and the libraries it needs (see binary_image.h).
#include "image_formats.h"

namespace {

// The ELF header's facts shared with the loader's check (byte_reader.h).
constexpr uint8_t kElfClass32 = elf32::kClass32;
constexpr uint8_t kElfLittleEndian = elf32::kLittleEndian;
constexpr uint32_t kElfHeaderSize = elf32::kHeaderSize;
constexpr uint32_t kSectionHeaderSize = elf32::kSectionHeaderSize;
constexpr uint32_t kSymbolSize = 16;
constexpr uint32_t kDynamicEntrySize = 8;
constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtDynsym = 11;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr unsigned kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10;
constexpr unsigned kSttFunc = 2;
constexpr uint32_t kDtNull = 0, kDtNeeded = 1;

class ElfParser {
public:
    ElfParser(const ByteReader& reader, BinaryImage* image, std::string* error)
        : r(reader), img(*image), err(*error) {}

    bool Run() { return Header() && Sections() && Symbols() && Needed(); }

private:
    struct Section {
        uint32_t type, offset, size, link;
    };

    bool Fail(const std::string& reason) {
        err = reason;
        return false;
    }

    bool Header() {
        img.format = BinaryFormat::Elf32;
        uint8_t elf_class = 0, data = 0;
        if (!r.Has(0, kElfHeaderSize) || !r.U8(4, &elf_class) || !r.U8(5, &data) ||
            elf_class != kElfClass32)
            return Fail("not a 32-bit ELF file");
        if (data != kElfLittleEndian)
            return Fail("not a little-endian ELF file");
        r.U16(18, &img.machine);
        return true;
    }

    bool Sections() {
        // The header's 52 bytes are known to be there.
        uint32_t table = 0;
        uint16_t entry_size = 0, count = 0;
        r.U32(32, &table);
        r.U16(46, &entry_size);
        r.U16(48, &count);
        if (entry_size != kSectionHeaderSize || count == 0 ||
            !r.Has(table, uint64_t{count} * kSectionHeaderSize))
            return Fail("no section table to read the dynamic symbols from");
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t p = table + uint64_t{i} * kSectionHeaderSize;
            Section s{};
            r.U32(p + 4, &s.type);
            r.U32(p + 16, &s.offset);
            r.U32(p + 20, &s.size);
            r.U32(p + 24, &s.link);
            sections.push_back(s);
        }
        return true;
    }

    // The string table a section links to, checked to lie in the file.
    const Section* Strings(const Section& s) const {
        if (s.link >= sections.size() || !r.Has(sections[s.link].offset, sections[s.link].size))
            return nullptr;
        return &sections[s.link];
    }
    bool Name(const Section& strings, uint32_t at, std::string* name) const {
        return at < strings.size && r.Text(strings.offset + uint64_t{at}, name, strings.size - at);
    }

    // Defined global symbols of the dynamic symbol table: what the file
    // exports. Version definitions show up as absolute symbols of size 0.
    bool Symbols() {
        bool found = false;
        for (const Section& s : sections) {
            if (s.type != kShtDynsym)
                continue;
            found = true;
            if (!r.Has(s.offset, s.size) || s.link >= sections.size())
                return Fail("damaged dynamic symbol table");
            const Section* strings = Strings(s);
            if (strings == nullptr)
                return Fail("damaged dynamic string table");
            for (uint32_t i = 0; i < s.size / kSymbolSize; ++i)
                if (!Symbol(s.offset + uint64_t{i} * kSymbolSize, *strings))
                    return false;
        }
        return found || Fail("no dynamic symbol table");
    }

    bool Symbol(uint64_t at, const Section& strings) {
        // The whole table is known to lie in the file.
        uint32_t name_at = 0, value = 0, size = 0;
        uint8_t info = 0;
        uint16_t section = 0;
        r.U32(at, &name_at);
        r.U32(at + 4, &value);
        r.U32(at + 8, &size);
        r.U8(at + 12, &info);
        r.U16(at + 14, &section);
        const unsigned bind = info >> 4;
        if (section == kShnUndef ||
            (bind != kStbGlobal && bind != kStbWeak && bind != kStbGnuUnique))
            return true;
        if (section == kShnAbs && size == 0)
            return true;
        ExportedSymbol e;
        if (!Name(strings, name_at, &e.name))
            return Fail("damaged symbol name");
        e.address = value;
        e.function = (info & 0xF) == kSttFunc;
        img.exports.push_back(e);
        return true;
    }

    // The libraries the dynamic section names as needed.
    bool Needed() {
        for (const Section& s : sections) {
            if (s.type != kShtDynamic)
                continue;
            const Section* strings = Strings(s);
            if (!r.Has(s.offset, s.size) || strings == nullptr)
                return Fail("damaged dynamic section");
            for (uint32_t i = 0; i < s.size / kDynamicEntrySize; ++i) {
                uint32_t tag = 0, value = 0;
                r.U32(s.offset + uint64_t{i} * kDynamicEntrySize, &tag);
                r.U32(s.offset + uint64_t{i} * kDynamicEntrySize + 4, &value);
                if (tag == kDtNull)
                    break;
                if (tag != kDtNeeded)
                    continue;
                ImportedLibrary library;
                if (!Name(*strings, value, &library.name))
                    return Fail("damaged name of a needed library");
                img.imports.push_back(library);
            }
        }
        return true;
    }

    const ByteReader& r;
    BinaryImage& img;
    std::string& err;
    std::vector<Section> sections;
};

} // namespace

bool ParseElfImage(const ByteReader& reader, BinaryImage* image, std::string* error) {
    return ElfParser(reader, image, error).Run();
}

// Reads a 32-bit ELF shared object (Module.so): its machine, the symbols it
// defines and the libraries it needs (see binary_image.h), over the header
// and table layout in image_formats.h.
#include "image_formats.h"

#include <algorithm>

namespace elf32 {

Header ReadHeader(const ByteReader& r) {
    Header h;
    r.U8(4, &h.elf_class);
    r.U8(5, &h.data);
    r.U16(16, &h.type);
    r.U16(18, &h.machine);
    r.U32(28, &h.program_table);
    r.U32(32, &h.section_table);
    r.U16(42, &h.program_entry_size);
    r.U16(44, &h.program_count);
    r.U16(46, &h.section_entry_size);
    r.U16(48, &h.section_count);
    return h;
}

Segment ReadSegment(const ByteReader& r, const Header& header, uint32_t index) {
    const uint64_t at = header.program_table + uint64_t{index} * header.program_entry_size;
    Segment s;
    r.U32(at + 4, &s.offset);
    r.U32(at + 16, &s.file_size);
    return s;
}

Section ReadSection(const ByteReader& r, const Header& header, uint32_t index) {
    const uint64_t at = header.section_table + uint64_t{index} * header.section_entry_size;
    Section s;
    r.U32(at + 4, &s.type);
    r.U32(at + 16, &s.offset);
    r.U32(at + 20, &s.size);
    r.U32(at + 24, &s.link);
    return s;
}

} // namespace elf32

namespace {

constexpr uint32_t kSymbolSize = 16;
constexpr uint32_t kDynamicEntrySize = 8;
constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtDynsym = 11;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr unsigned kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10;
constexpr unsigned kSttFunc = 2;
constexpr uint32_t kDtNull = 0, kDtNeeded = 1, kDtSoname = 14, kDtRpath = 15, kDtRunpath = 29;

class ElfParser {
public:
    ElfParser(const ByteReader& reader, BinaryImage* image, std::string* error)
        : r(reader), img(*image), err(*error) {}

    bool Run() { return Header() && Sections() && Symbols() && Dynamic(); }

private:
    using Section = elf32::Section;

    bool Fail(const std::string& reason) {
        err = reason;
        return false;
    }

    bool Header() {
        img.format = BinaryFormat::Elf32;
        header = elf32::ReadHeader(r);
        if (!r.Has(0, elf32::kHeaderSize) || header.elf_class != elf32::kClass32)
            return Fail("not a 32-bit ELF file");
        if (header.data != elf32::kLittleEndian)
            return Fail("not a little-endian ELF file");
        img.machine = header.machine;
        return true;
    }

    bool Sections() {
        const uint16_t count = header.section_count;
        if (header.section_entry_size != elf32::kSectionHeaderSize || count == 0 ||
            !r.Has(header.section_table, uint64_t{count} * elf32::kSectionHeaderSize))
            return Fail("no section table to read the dynamic symbols from");
        for (uint32_t i = 0; i < count; ++i)
            sections.push_back(elf32::ReadSection(r, header, i));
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

    // The libraries the dynamic section names as needed, the name the
    // library gives itself and the folders of its run path.
    bool Dynamic() {
        std::string runpath, rpath;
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
                if (tag == kDtSoname) {
                    if (!Name(*strings, value, &img.soname))
                        return Fail("damaged SONAME");
                    img.has_soname = true;
                    continue;
                }
                if (tag == kDtRunpath || tag == kDtRpath) {
                    if (!Name(*strings, value, tag == kDtRunpath ? &runpath : &rpath))
                        return Fail("damaged run path");
                    continue;
                }
                if (tag != kDtNeeded)
                    continue;
                ImportedLibrary library;
                if (!Name(*strings, value, &library.name))
                    return Fail("damaged name of a needed library");
                img.imports.push_back(library);
            }
        }
        const std::string& folders = runpath.empty() ? rpath : runpath;
        for (size_t start = 0; start < folders.size();) {
            const size_t end = std::min(folders.find(':', start), folders.size());
            if (end > start)
                img.run_path.push_back(folders.substr(start, end - start));
            start = end + 1;
        }
        return true;
    }

    const ByteReader& r;
    BinaryImage& img;
    std::string& err;
    elf32::Header header;
    std::vector<Section> sections;
};

} // namespace

bool ParseElfImage(const ByteReader& reader, BinaryImage* image, std::string* error) {
    return ElfParser(reader, image, error).Run();
}

// Reads the two binary formats we build, ELF32 and PE32, through one
// bounds-checked reader of little-endian words (see binary_image.h).
#include "binary_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Bounds the walks, so a crafted file cannot make a reader spin.
constexpr size_t kMaxEntries = 65536;

// Little-endian reads at file offsets, every one bounds-checked.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= m_size && size <= m_size - offset;
    }
    bool U8(uint64_t offset, uint8_t* v) const {
        if (!Has(offset, 1))
            return false;
        *v = m_bytes[offset];
        return true;
    }
    bool U16(uint64_t offset, uint16_t* v) const {
        if (!Has(offset, 2))
            return false;
        const size_t o = static_cast<size_t>(offset);
        *v = static_cast<uint16_t>(m_bytes[o] | (m_bytes[o + 1] << 8));
        return true;
    }
    bool U32(uint64_t offset, uint32_t* v) const {
        if (!Has(offset, 4))
            return false;
        const size_t o = static_cast<size_t>(offset);
        *v = static_cast<uint32_t>(m_bytes[o]) | (static_cast<uint32_t>(m_bytes[o + 1]) << 8) |
             (static_cast<uint32_t>(m_bytes[o + 2]) << 16) |
             (static_cast<uint32_t>(m_bytes[o + 3]) << 24);
        return true;
    }
    // A zero-terminated 8-bit text of at most `limit` bytes before its zero;
    // false when it runs off the end of the file or past the limit.
    bool Text(uint64_t offset, std::string* s, uint64_t limit = UINT64_MAX) const {
        s->clear();
        if (offset >= m_size)
            return false;
        const uint64_t end = std::min<uint64_t>(m_size, offset + std::min<uint64_t>(limit, m_size));
        for (uint64_t p = offset; p < end; ++p) {
            if (m_bytes[p] == 0)
                return true;
            s->push_back(static_cast<char>(m_bytes[p]));
        }
        return false;
    }
    const uint8_t* Data() const { return m_bytes; }

private:
    const uint8_t* m_bytes;
    size_t m_size;
};

// ------------------------------------------------------------------ ELF

// Offsets and values of the 32-bit ELF format (the system's elf.h gives the
// same, but a Windows build has none).
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfLittleEndian = 1;
constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSymbolSize = 16;
constexpr uint32_t kDynamicEntrySize = 8;
constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtDynsym = 11;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr unsigned kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10;
constexpr unsigned kSttFunc = 2;
constexpr uint32_t kDtNull = 0, kDtNeeded = 1;

bool IsElf(const Reader& r) {
    return r.Has(0, 4) && std::memcmp(r.Data(), kElfMagic, 4) == 0;
}

class ElfParser {
public:
    ElfParser(const Reader& reader, BinaryImage* image, std::string* error)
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

    const Reader& r;
    BinaryImage& img;
    std::string& err;
    std::vector<Section> sections;
};

// ------------------------------------------------------------------ PE

constexpr uint32_t kDirExport = 0;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirDelayImport = 13;
constexpr uint32_t kResourceTypeVersion = 16; // RT_VERSION

struct Section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_offset;
    uint32_t raw_size;
};

class PeParser {
public:
    PeParser(const Reader& reader, BinaryImage* image, std::string* error)
        : r(reader), img(*image), err(*error) {}

    bool Run() { return Headers() && Exports() && Imports() && DelayImports() && Resources(); }

private:
    bool Fail(const std::string& reason) {
        err = reason;
        return false;
    }

    // File offset of `rva`, with at least `size` bytes of the section behind it.
    bool Offset(uint32_t rva, uint32_t size, uint64_t* offset) const {
        for (const Section& s : sections) {
            const uint32_t span = std::max(s.virtual_size, s.raw_size);
            if (rva < s.virtual_address || rva - s.virtual_address >= span)
                continue;
            const uint64_t delta = rva - s.virtual_address;
            if (delta + size > s.raw_size)
                return false; // in the section but not backed by file bytes
            *offset = static_cast<uint64_t>(s.raw_offset) + delta;
            return r.Has(*offset, size);
        }
        return false;
    }
    bool TextAt(uint32_t rva, std::string* s) const {
        uint64_t offset;
        return Offset(rva, 1, &offset) && r.Text(offset, s);
    }

    bool Headers() {
        img.format = BinaryFormat::Pe32;
        uint16_t mz;
        uint32_t pe_offset, signature;
        if (!r.U16(0, &mz) || mz != 0x5A4D)
            return Fail("no MZ header");
        if (!r.U32(0x3C, &pe_offset) || !r.U32(pe_offset, &signature) || signature != 0x00004550)
            return Fail("no PE signature");
        const uint64_t coff = static_cast<uint64_t>(pe_offset) + 4;
        uint16_t section_count, optional_size;
        if (!r.U16(coff, &img.machine) || !r.U16(coff + 2, &section_count) ||
            !r.U16(coff + 16, &optional_size) || !r.U16(coff + 18, &img.characteristics))
            return Fail("truncated COFF header");
        const uint64_t opt = coff + 20;
        if (!r.U16(opt, &img.optional_magic))
            return Fail("truncated optional header");
        if (img.optional_magic != 0x010B)
            return Fail("not a PE32 image (optional header magic " +
                        std::to_string(img.optional_magic) + ")");
        uint32_t dir_count;
        if (optional_size < 96 || !r.U32(opt + 28, &img.image_base) || !r.U32(opt + 92, &dir_count))
            return Fail("truncated optional header");
        dir_count = std::min<uint32_t>(dir_count, (optional_size - 96) / 8);
        for (uint32_t i = 0; i < dir_count && i < 16; ++i) {
            if (!r.U32(opt + 96 + 8 * i, &dirs[i][0]) || !r.U32(opt + 100 + 8 * i, &dirs[i][1]))
                return Fail("truncated data directories");
        }
        const uint64_t table = opt + optional_size;
        for (uint32_t i = 0; i < section_count; ++i) {
            Section s;
            const uint64_t p = table + 40ull * i;
            if (!r.U32(p + 8, &s.virtual_size) || !r.U32(p + 12, &s.virtual_address) ||
                !r.U32(p + 16, &s.raw_size) || !r.U32(p + 20, &s.raw_offset))
                return Fail("truncated section table");
            sections.push_back(s);
        }
        return true;
    }

    bool Exports() {
        const uint32_t rva = dirs[kDirExport][0], size = dirs[kDirExport][1];
        if (rva == 0)
            return true;
        img.has_export_table = true;
        uint64_t d;
        uint32_t name_rva, count, name_count, functions, names, ordinals;
        if (!Offset(rva, 40, &d) || !r.U32(d + 12, &name_rva) || !r.U32(d + 16, &img.export_base) ||
            !r.U32(d + 20, &count) || !r.U32(d + 24, &name_count) || !r.U32(d + 28, &functions) ||
            !r.U32(d + 32, &names) || !r.U32(d + 36, &ordinals))
            return Fail("export directory outside the file");
        if (!TextAt(name_rva, &img.export_name))
            return Fail("export table's library name outside the file");
        if (count > kMaxEntries || name_count > kMaxEntries)
            return Fail("export table too large");
        std::vector<ExportedSymbol> slots(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t p;
            if (!Offset(functions + 4 * i, 4, &p) || !r.U32(p, &slots[i].address))
                return Fail("export address table outside the file");
            slots[i].ordinal = img.export_base + i;
            slots[i].forwarder = slots[i].address >= rva && slots[i].address - rva < size;
        }
        for (uint32_t i = 0; i < name_count; ++i) {
            uint64_t np, op;
            uint32_t text_rva;
            uint16_t index;
            if (!Offset(names + 4 * i, 4, &np) || !r.U32(np, &text_rva) ||
                !Offset(ordinals + 2 * i, 2, &op) || !r.U16(op, &index))
                return Fail("export name tables outside the file");
            if (index >= count)
                return Fail("export name points past the address table");
            std::string name;
            if (!TextAt(text_rva, &name))
                return Fail("export name outside the file");
            if (!slots[index].name.empty())
                return Fail("two names for export ordinal " + std::to_string(slots[index].ordinal));
            slots[index].name = name;
        }
        for (ExportedSymbol& e : slots)
            if (e.address != 0 || !e.name.empty())
                img.exports.push_back(e);
        return true;
    }

    // The import lookup (or address) table of one DLL: names, or "#N" for
    // imports by ordinal.
    bool Thunks(uint32_t table_rva, std::vector<std::string>* names) {
        for (uint32_t i = 0; i < kMaxEntries; ++i) {
            uint64_t p;
            uint32_t thunk;
            if (!Offset(table_rva + 4 * i, 4, &p) || !r.U32(p, &thunk))
                return Fail("import thunk table outside the file");
            if (thunk == 0)
                return true;
            if (thunk & 0x80000000u) {
                names->push_back("#" + std::to_string(thunk & 0xFFFF));
            } else {
                std::string name;
                if (!TextAt(thunk + 2, &name)) // past the 2-byte hint
                    return Fail("imported name outside the file");
                names->push_back(name);
            }
        }
        return Fail("import thunk table without end");
    }

    bool Imports() {
        const uint32_t rva = dirs[kDirImport][0];
        if (rva == 0)
            return true;
        for (uint32_t i = 0; i < kMaxEntries; ++i) {
            uint64_t d;
            uint32_t lookup, name_rva, address;
            if (!Offset(rva + 20 * i, 20, &d) || !r.U32(d, &lookup) || !r.U32(d + 12, &name_rva) ||
                !r.U32(d + 16, &address))
                return Fail("import directory outside the file");
            if (lookup == 0 && name_rva == 0 && address == 0)
                return true;
            ImportedLibrary import;
            if (!TextAt(name_rva, &import.name))
                return Fail("imported DLL name outside the file");
            if (!Thunks(lookup != 0 ? lookup : address, &import.symbols))
                return false;
            img.imports.push_back(import);
        }
        return Fail("import directory without end");
    }

    bool DelayImports() {
        const uint32_t rva = dirs[kDirDelayImport][0];
        if (rva == 0)
            return true;
        for (uint32_t i = 0; i < kMaxEntries; ++i) {
            uint64_t d;
            uint32_t attributes, name, names;
            if (!Offset(rva + 32 * i, 32, &d) || !r.U32(d, &attributes) || !r.U32(d + 4, &name) ||
                !r.U32(d + 16, &names))
                return Fail("delay-import directory outside the file");
            if (name == 0)
                return true;
            // Attribute bit 0 clear: the old form, with addresses instead of RVAs.
            const uint32_t bias = (attributes & 1) ? 0 : img.image_base;
            ImportedLibrary import;
            import.delay_loaded = true;
            if (!TextAt(name - bias, &import.name))
                return Fail("delay-loaded DLL name outside the file");
            if (names != 0 && !Thunks(names - bias, &import.symbols))
                return false;
            img.imports.push_back(import);
        }
        return Fail("delay-import directory without end");
    }

    // ------------------------------------------------------------- resources

    struct Entry {
        uint32_t id; // name entries (high bit) are skipped by the walk
        uint32_t target;
    };

    bool Directory(uint32_t offset, std::vector<Entry>* entries) {
        uint64_t d;
        uint16_t named, ids;
        if (!Offset(resource_rva + offset, 16, &d) || !r.U16(d + 12, &named) ||
            !r.U16(d + 14, &ids))
            return Fail("resource directory outside the file");
        for (uint32_t i = 0; i < static_cast<uint32_t>(named) + ids; ++i) {
            Entry e;
            if (!r.U32(d + 16 + 8 * i, &e.id) || !r.U32(d + 20 + 8 * i, &e.target))
                return Fail("resource directory entries outside the file");
            entries->push_back(e);
        }
        return true;
    }

    bool Resources() {
        resource_rva = dirs[kDirResource][0];
        if (resource_rva == 0)
            return true;
        std::vector<Entry> types;
        if (!Directory(0, &types))
            return false;
        for (const Entry& type : types) {
            if (type.id != kResourceTypeVersion || !(type.target & 0x80000000u))
                continue;
            std::vector<Entry> names;
            if (!Directory(type.target & 0x7FFFFFFFu, &names))
                return false;
            for (const Entry& name : names) {
                if (!(name.target & 0x80000000u))
                    continue;
                std::vector<Entry> languages;
                if (!Directory(name.target & 0x7FFFFFFFu, &languages))
                    return false;
                for (const Entry& language : languages) {
                    if (language.target & 0x80000000u)
                        continue;
                    uint64_t data;
                    uint32_t blob_rva, blob_size;
                    if (!Offset(resource_rva + language.target, 16, &data) ||
                        !r.U32(data, &blob_rva) || !r.U32(data + 4, &blob_size))
                        return Fail("resource data entry outside the file");
                    uint64_t blob;
                    if (!Offset(blob_rva, blob_size, &blob))
                        return Fail("version resource outside the file");
                    if (!VersionInfo(blob, blob_size))
                        return false;
                }
            }
        }
        return true;
    }

    // One node of a VS_VERSIONINFO tree: wLength, wValueLength, wType, a
    // UTF-16 key, padding to 4 bytes, the value, padding, the children.
    struct Node {
        uint64_t start, end; // file offsets; end = start + wLength
        uint16_t value_length;
        uint16_t type; // 1: text value (length in UTF-16 units), 0: binary (bytes)
        std::string key;
        uint64_t value, children;
    };

    // base: the blob's first byte; every alignment is relative to it.
    bool ReadNode(uint64_t base, uint64_t at, uint64_t limit, Node* n) {
        uint16_t length;
        if (!r.U16(at, &length) || !r.U16(at + 2, &n->value_length) || !r.U16(at + 4, &n->type))
            return Fail("version node outside the file");
        if (length < 6 || at + length > limit)
            return Fail("version node length out of bounds");
        n->start = at;
        n->end = at + length;
        uint64_t p = at + 6;
        if (!Utf16(p, n->end, &n->key, &p))
            return Fail("version node key without end");
        auto align = [&](uint64_t q) { return base + (((q - base) + 3) & ~uint64_t{3}); };
        n->value = align(p);
        const uint64_t value_bytes =
            n->type == 1 ? 2ull * n->value_length : static_cast<uint64_t>(n->value_length);
        n->children = std::min(align(n->value + value_bytes), n->end);
        if (n->value > n->end)
            n->value = n->end;
        return true;
    }

    // Reads UTF-16 up to a zero unit or `limit`, as UTF-8; *after is past the zero.
    bool Utf16(uint64_t at, uint64_t limit, std::string* out, uint64_t* after) const {
        out->clear();
        for (uint64_t p = at; p + 2 <= limit; p += 2) {
            uint16_t u;
            if (!r.U16(p, &u))
                return false;
            if (u == 0) {
                *after = p + 2;
                return true;
            }
            uint32_t c = u;
            if (u >= 0xD800 && u < 0xDC00 && p + 4 <= limit) {
                uint16_t low;
                if (r.U16(p + 2, &low) && low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((u - 0xD800u) << 10) + (low - 0xDC00u);
                    p += 2;
                }
            }
            if (c < 0x80) {
                out->push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                out->push_back(static_cast<char>(0xC0 | (c >> 6)));
                out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                out->push_back(static_cast<char>(0xE0 | (c >> 12)));
                out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out->push_back(static_cast<char>(0xF0 | (c >> 18)));
                out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        *after = limit;
        return false;
    }

    template <class F> bool Children(uint64_t base, const Node& parent, F visit) {
        uint64_t at = parent.children;
        for (size_t i = 0; i < kMaxEntries && at + 6 <= parent.end; ++i) {
            Node child;
            if (!ReadNode(base, at, parent.end, &child))
                return false;
            if (!visit(child))
                return false;
            at = base + (((child.end - base) + 3) & ~uint64_t{3});
        }
        return true;
    }

    bool VersionInfo(uint64_t base, uint32_t size) {
        Node root;
        if (!ReadNode(base, base, base + size, &root))
            return false;
        if (root.key != "VS_VERSION_INFO")
            return Fail("version resource key is \"" + root.key + "\"");
        img.version.present = true;
        if (root.value_length >= 52) {
            r.U32(root.value, &img.version.signature);
            r.U32(root.value + 36, &img.version.file_type); // dwFileType
        }
        return Children(base, root, [&](const Node& info) {
            if (info.key != "StringFileInfo")
                return true;
            return Children(base, info, [&](const Node& table) {
                img.version.string_tables.push_back(table.key);
                return Children(base, table, [&](const Node& s) {
                    std::string value;
                    uint64_t after;
                    const uint64_t limit = std::min(s.end, s.value + 2ull * s.value_length);
                    Utf16(s.value, limit, &value, &after); // an unterminated value ends at its node
                    img.version.strings[s.key] = value;
                    return true;
                });
            });
        });
    }

    const Reader& r;
    BinaryImage& img;
    std::string& err;
    uint32_t dirs[16][2] = {};
    std::vector<Section> sections;
    uint32_t resource_rva = 0;
};

// ------------------------------------------------------------ loadability

// The machine names a refusal gives for the machines one meets.
std::string MachineName(BinaryFormat format, uint16_t machine) {
    static const struct {
        BinaryFormat format;
        uint16_t machine;
        const char* name;
    } kNames[] = {
        {BinaryFormat::Elf32, 3, "i386"},       {BinaryFormat::Elf32, 62, "x86-64"},
        {BinaryFormat::Elf32, 40, "ARM"},       {BinaryFormat::Elf32, 183, "AArch64"},
        {BinaryFormat::Elf32, 8, "MIPS"},       {BinaryFormat::Elf32, 20, "PowerPC"},
        {BinaryFormat::Elf32, 243, "RISC-V"},   {BinaryFormat::Pe32, 0x014C, "i386"},
        {BinaryFormat::Pe32, 0x8664, "x86-64"}, {BinaryFormat::Pe32, 0x01C4, "ARM"},
        {BinaryFormat::Pe32, 0xAA64, "ARM64"},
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
bool ElfWhole(const Reader& r, size_t size, std::string* problem) {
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
[[maybe_unused]] bool PeLoadable(const Reader& r, size_t size, std::string* problem) {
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
        return Refuse(problem, "it is built for " + MachineName(BinaryFormat::Pe32, machine) +
                                   "; " + kWhatThisHostLoads);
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
[[maybe_unused]] bool ElfLoadable(const Reader& r, size_t size, std::string* problem) {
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
        return Refuse(problem, "it is built for " + MachineName(BinaryFormat::Elf32, machine) +
                                   "; " + kWhatThisHostLoads);
    return ElfWhole(r, size, problem);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool BinaryImage::IsI386() const {
    return (format == BinaryFormat::Elf32 && machine == 3) ||
           (format == BinaryFormat::Pe32 && machine == 0x014C);
}

std::vector<std::string> BinaryImage::ExportNames() const {
    std::vector<std::string> names;
    for (const ExportedSymbol& e : exports)
        if (!e.name.empty())
            names.push_back(e.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool ParseBinaryImage(const uint8_t* bytes, size_t size, BinaryImage* image, std::string* error) {
    *image = BinaryImage{};
    error->clear();
    const Reader reader(bytes, size);
    // Anything that is not ELF is read as PE, whose reader says what is missing.
    if (IsElf(reader))
        return ElfParser(reader, image, error).Run();
    return PeParser(reader, image, error).Run();
}

bool ParseBinaryImage(const std::vector<uint8_t>& bytes, BinaryImage* image, std::string* error) {
    return ParseBinaryImage(bytes.data(), bytes.size(), image, error);
}

bool ReadBinaryImage(const std::string& path, BinaryImage* image, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *image = BinaryImage{};
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    return ParseBinaryImage(bytes, image, error);
}

bool CheckLoadable(const uint8_t* bytes, size_t size, std::string* problem) {
    problem->clear();
    const Reader r(bytes, size);
    uint16_t mz = 0;
    const bool pe = r.U16(0, &mz) && mz == 0x5A4D;
    if (size == 0)
        return Refuse(problem, "the file is empty");
#if defined(_WIN32)
    if (IsElf(r))
        return Refuse(problem, "it is an ELF shared library, for Linux; this host loads Windows "
                               "DLLs");
    if (pe)
        return PeLoadable(r, size, problem);
#else
    if (pe)
        return Refuse(problem, "it is a Windows DLL; this host loads ELF shared libraries (.so)");
    if (IsElf(r))
        return ElfLoadable(r, size, problem);
#endif
    return Refuse(problem, "it is not a shared library: it starts with neither an ELF nor a PE "
                           "header");
}

bool IsWindowsSystemDll(const std::string& dll) {
    const std::string name = Lower(dll);
    if (name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll")
        return true;
    const std::string crt_set = "api-ms-win-crt-";
    return name.size() > crt_set.size() + 4 && name.compare(0, crt_set.size(), crt_set) == 0 &&
           name.compare(name.size() - 4, 4, ".dll") == 0;
}

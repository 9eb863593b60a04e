// Reads a 32-bit PE image (Module.dll) in steps: the headers and section
// table (PeLayout), then the export table, the import and delay-import tables
// and the version resource, each a step over that layout (see binary_image.h).
// The headers and the section table are read as image_formats.h lays them out.
#include "image_formats.h"

#include <algorithm>

namespace pe32 {

bool CoffOffset(const ByteReader& r, uint64_t* coff) {
    uint32_t pe_offset = 0, signature = 0;
    if (!r.U32(0x3C, &pe_offset) || !r.U32(pe_offset, &signature) || signature != kSignature)
        return false;
    *coff = uint64_t{pe_offset} + 4;
    return true;
}

bool ReadCoffHeader(const ByteReader& r, uint64_t coff, CoffHeader* header) {
    header->optional = coff + 20;
    if (!r.U16(coff, &header->machine) || !r.U16(coff + 2, &header->section_count) ||
        !r.U16(coff + 16, &header->optional_size) || !r.U16(coff + 18, &header->characteristics))
        return false;
    header->section_table = header->optional + header->optional_size;
    return true;
}

bool ReadSection(const ByteReader& r, const CoffHeader& header, uint32_t index, Section* section) {
    const uint64_t at = header.section_table + uint64_t{kSectionHeaderSize} * index;
    return r.U32(at + 8, &section->virtual_size) && r.U32(at + 12, &section->virtual_address) &&
           r.U32(at + 16, &section->raw_size) && r.U32(at + 20, &section->raw_offset);
}

} // namespace pe32

namespace {

constexpr uint32_t kDirExport = 0;
constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirDelayImport = 13;
constexpr uint32_t kResourceTypeVersion = 16; // RT_VERSION

using Section = pe32::Section;

// The headers' data directories and the section table: where each RVA
// lies in the file. Every later step reads through it.
class PeLayout {
public:
    PeLayout(const ByteReader& reader, BinaryImage* image, std::string* error)
        : r(reader), img(*image), err(*error) {}

    bool Read() {
        img.format = BinaryFormat::Pe32;
        if (!pe32::HasMzHeader(r))
            return Fail("no MZ header");
        uint64_t coff;
        if (!pe32::CoffOffset(r, &coff))
            return Fail("no PE signature");
        pe32::CoffHeader header;
        const bool coff_read = pe32::ReadCoffHeader(r, coff, &header);
        img.machine = header.machine;
        img.characteristics = header.characteristics;
        if (!coff_read)
            return Fail("truncated COFF header");
        const uint16_t optional_size = header.optional_size;
        const uint64_t opt = header.optional;
        if (!r.U16(opt, &img.optional_magic))
            return Fail("truncated optional header");
        if (img.optional_magic != pe32::kOptionalMagic32)
            return Fail("not a PE32 image (optional header magic " +
                        std::to_string(img.optional_magic) + ")");
        uint32_t dir_count;
        if (optional_size < pe32::kDirectoriesAt ||
            !r.U32(opt + pe32::kImageBaseAt, &img.image_base) ||
            !r.U32(opt + pe32::kDirectoryCountAt, &dir_count))
            return Fail("truncated optional header");
        dir_count = std::min<uint32_t>(dir_count, (optional_size - pe32::kDirectoriesAt) / 8);
        for (uint32_t i = 0; i < dir_count && i < 16; ++i) {
            const uint64_t at = opt + pe32::kDirectoriesAt + uint64_t{8} * i;
            if (!r.U32(at, &dirs[i][0]) || !r.U32(at + 4, &dirs[i][1]))
                return Fail("truncated data directories");
        }
        for (uint32_t i = 0; i < header.section_count; ++i) {
            Section s;
            if (!pe32::ReadSection(r, header, i, &s))
                return Fail("truncated section table");
            sections.push_back(s);
        }
        return true;
    }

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

    uint32_t DirectoryRva(uint32_t directory) const { return dirs[directory][0]; }
    uint32_t DirectorySize(uint32_t directory) const { return dirs[directory][1]; }

    const ByteReader& r;
    BinaryImage& img;

private:
    std::string& err;
    uint32_t dirs[16][2] = {};
    std::vector<Section> sections;
};

// A step of the parse over the layout: reads through it, fills its image,
// fails with its reason.
class PeStep {
public:
    explicit PeStep(PeLayout& layout) : pe(layout), r(layout.r), img(layout.img) {}

protected:
    bool Fail(const std::string& reason) { return pe.Fail(reason); }
    bool Offset(uint32_t rva, uint32_t size, uint64_t* offset) const {
        return pe.Offset(rva, size, offset);
    }
    bool TextAt(uint32_t rva, std::string* s) const { return pe.TextAt(rva, s); }

    PeLayout& pe;
    const ByteReader& r;
    BinaryImage& img;
};

// The export table: its library name and every slot in use, named or not.
class PeExports : public PeStep {
public:
    using PeStep::PeStep;

    bool Read() {
        const uint32_t rva = pe.DirectoryRva(kDirExport), size = pe.DirectorySize(kDirExport);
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
};

// The import and delay-import tables: each DLL and what is taken from it.
class PeImports : public PeStep {
public:
    using PeStep::PeStep;

    bool Read() { return Imports() && DelayImports(); }

private:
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
        const uint32_t rva = pe.DirectoryRva(kDirImport);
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
        const uint32_t rva = pe.DirectoryRva(kDirDelayImport);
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
};

// Reads UTF-16 up to a zero unit or `limit`, as UTF-8; *after is past the zero.
bool Utf16(const ByteReader& r, uint64_t at, uint64_t limit, std::string* out, uint64_t* after) {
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

// The VS_VERSIONINFO resource: the resource directory walked down to every
// RT_VERSION blob, then each blob's tree of nodes.
class PeVersionResource : public PeStep {
public:
    using PeStep::PeStep;

private:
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
            if (!r.U32(d + 16 + uint64_t{8} * i, &e.id) ||
                !r.U32(d + 20 + uint64_t{8} * i, &e.target))
                return Fail("resource directory entries outside the file");
            entries->push_back(e);
        }
        return true;
    }

public:
    bool Read() {
        resource_rva = pe.DirectoryRva(kDirResource);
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

private:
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
        if (!Utf16(r, p, n->end, &n->key, &p))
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
                    Utf16(r, s.value, limit, &value,
                          &after); // an unterminated value ends at its node
                    img.version.strings[s.key] = value;
                    return true;
                });
            });
        });
    }

    uint32_t resource_rva = 0;
};

} // namespace

bool ParsePeImage(const ByteReader& reader, BinaryImage* image, std::string* error) {
    PeLayout layout(reader, image, error);
    return layout.Read() && PeExports(layout).Read() && PeImports(layout).Read() &&
           PeVersionResource(layout).Read();
}

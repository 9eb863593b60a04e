// The host's reader of binary images, and the host's check that a file
// is loadable, on ELF files: the built module binary (Module.so on Linux),
// small shared objects written here field by field, and every way of damaging
// them. The PE side is tested on the built Module.dll by dll_image_tests.
#include "binary_image.h"
#include "loadable_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A small 32-bit ELF shared object: a string table, a dynamic symbol table,
// a dynamic section naming the needed libraries, and the section table last,
// as a linker lays them out.
struct ElfFile {
    struct Symbol {
        std::string name;
        uint8_t info;     // bind << 4 | type
        uint16_t section; // 0: undefined, 0xFFF1: absolute
        uint32_t size;
    };
    std::vector<Symbol> symbols;
    std::vector<std::string> needed;

    // Where the parts landed, for the tests that damage them.
    size_t section_table = 0, dynsym_header = 0, dynamic_header = 0, dynsym = 0, dynamic = 0;

    std::vector<uint8_t> Build() {
        std::string strings(1, '\0');
        auto add = [&](const std::string& s) {
            const uint32_t at = static_cast<uint32_t>(strings.size());
            strings += s + '\0';
            return at;
        };
        std::vector<uint32_t> symbol_names, needed_names;
        for (const Symbol& s : symbols)
            symbol_names.push_back(add(s.name));
        for (const std::string& n : needed)
            needed_names.push_back(add(n));
        const size_t dynstr = 52;
        dynsym = (dynstr + strings.size() + 3) & ~size_t{3};
        dynamic = dynsym + 16 * (symbols.size() + 1);
        section_table = dynamic + 8 * (needed.size() + 1);
        std::vector<uint8_t> b(section_table + 4 * 40, 0);

        const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::memcpy(b.data(), ident, sizeof ident);
        Put16(b, 16, 3); // ET_DYN
        Put16(b, 18, 3); // EM_386
        Put32(b, 20, 1); // EV_CURRENT
        Put32(b, 32, static_cast<uint32_t>(section_table));
        Put16(b, 40, 52); // header size
        Put16(b, 46, 40); // section header size
        Put16(b, 48, 4);  // sections
        std::memcpy(b.data() + dynstr, strings.data(), strings.size());
        for (size_t i = 0; i < symbols.size(); ++i) {
            const size_t at = dynsym + 16 * (i + 1); // entry 0 stays the null symbol
            Put32(b, at, symbol_names[i]);
            Put32(b, at + 4, 0x1000 + 0x10 * static_cast<uint32_t>(i));
            Put32(b, at + 8, symbols[i].size);
            b[at + 12] = symbols[i].info;
            Put16(b, at + 14, symbols[i].section);
        }
        for (size_t i = 0; i < needed.size(); ++i) {
            Put32(b, dynamic + 8 * i, 1); // DT_NEEDED
            Put32(b, dynamic + 8 * i + 4, needed_names[i]);
        }
        // Sections: 0 null, 1 .dynstr, 2 .dynsym, 3 .dynamic.
        auto section = [&](uint32_t index, uint32_t type, size_t offset, size_t size) {
            const size_t at = section_table + 40 * index;
            Put32(b, at + 4, type);
            Put32(b, at + 16, static_cast<uint32_t>(offset));
            Put32(b, at + 20, static_cast<uint32_t>(size));
            Put32(b, at + 24, type == 3 ? 0 : 1); // linked to .dynstr
            return at;
        };
        section(1, 3, dynstr, strings.size());
        dynsym_header = section(2, 11, dynsym, dynamic - dynsym);
        dynamic_header = section(3, 6, dynamic, section_table - dynamic);
        return b;
    }
};

constexpr uint8_t kGlobalFunc = 0x12, kWeakFunc = 0x22, kGlobalObject = 0x11, kLocalFunc = 0x02;

ElfFile SmallLibrary() {
    ElfFile f;
    f.symbols = {{"pow", kGlobalFunc, 0, 0},                   // imported: undefined
                 {"getModuleProperties", kGlobalFunc, 12, 59}, // exported
                 {"makeModule", kWeakFunc, 12, 90},            // exported, weak
                 {"helper", kLocalFunc, 12, 10},               // local: not exported
                 {"MODULE_1.0", kGlobalObject, 0xFFF1, 0},     // a version definition
                 {"table", kGlobalObject, 13, 64}};            // exported data
    f.needed = {"libm.so.6", "libc.so.6"};
    return f;
}

TEST(ElfReader, ReadsExportsFunctionsAndNeededLibraries) {
    ElfFile f = SmallLibrary();
    BinaryImage image;
    std::string error;
    ASSERT_TRUE(ParseBinaryImage(f.Build(), &image, &error)) << error;
    EXPECT_EQ(image.format, BinaryFormat::Elf32);
    EXPECT_TRUE(image.IsI386());
    EXPECT_EQ(image.ExportNames(),
              (std::vector<std::string>{"getModuleProperties", "makeModule", "table"}));
    ASSERT_EQ(image.exports.size(), 3u);
    EXPECT_TRUE(image.exports[0].function);
    EXPECT_EQ(image.exports[0].address, 0x1010u);
    EXPECT_TRUE(image.exports[1].function);
    EXPECT_FALSE(image.exports[2].function) << "table is data";
    ASSERT_EQ(image.imports.size(), 2u);
    EXPECT_EQ(image.imports[0].name, "libm.so.6");
    EXPECT_EQ(image.imports[1].name, "libc.so.6");
    EXPECT_FALSE(image.has_export_table) << "PE only";
    EXPECT_FALSE(image.version.present) << "PE only";
}

struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const ElfFile&)> apply;
    const char* error;
};

TEST(ElfReader, DamagedFilesAreRefusedWithTheirReason) {
    const Damage cases[] = {
        {"64-bit class", [](auto& b, auto&) { b[4] = 2; }, "not a 32-bit ELF file"},
        {"big-endian", [](auto& b, auto&) { b[5] = 2; }, "not a little-endian ELF file"},
        {"header cut", [](auto& b, auto&) { b.resize(40); }, "not a 32-bit ELF file"},
        {"section table past the end", [](auto& b, auto&) { Put32(b, 32, 0xFFFFFFF0u); },
         "no section table to read the dynamic symbols from"},
        {"section count past the end", [](auto& b, auto&) { Put16(b, 48, 0xFFFF); },
         "no section table to read the dynamic symbols from"},
        {"no sections", [](auto& b, auto&) { Put16(b, 48, 0); },
         "no section table to read the dynamic symbols from"},
        {"other section header size", [](auto& b, auto&) { Put16(b, 46, 64); },
         "no section table to read the dynamic symbols from"},
        {"symbols past the end",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynsym_header + 20, 0x7FFFFFF0u); },
         "damaged dynamic symbol table"},
        {"symbols linked to no section",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynsym_header + 24, 99); },
         "damaged dynamic symbol table"},
        {"string table past the end",
         [](auto& b, const ElfFile& f) { Put32(b, f.section_table + 40 + 16, 0xFFFFFF00u); },
         "damaged dynamic string table"},
        {"symbol name past its table",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynsym + 2 * 16, 5000); },
         "damaged symbol name"},
        {"no dynamic symbol table",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynsym_header + 4, 2); },
         "no dynamic symbol table"},
        {"needed name past its table",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynamic + 4, 5000); },
         "damaged name of a needed library"},
        {"dynamic section past the end",
         [](auto& b, const ElfFile& f) { Put32(b, f.dynamic_header + 16, 0xFFFFFFF0u); },
         "damaged dynamic section"},
    };
    for (const Damage& c : cases) {
        ElfFile f = SmallLibrary();
        std::vector<uint8_t> bytes = f.Build();
        c.apply(bytes, f);
        BinaryImage image;
        std::string error;
        EXPECT_FALSE(ParseBinaryImage(bytes, &image, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// The built module binary itself, read as a host reads it.
TEST(ModuleBinary, ExportsTheTwoEntryPointsAndIsForI386) {
    BinaryImage image;
    std::string error;
    ASSERT_TRUE(ReadBinaryImage(MODULE_PATH, &image, &error)) << error;
    EXPECT_TRUE(image.IsI386());
    EXPECT_EQ(image.ExportNames(), (std::vector<std::string>{"getModuleProperties", "makeModule"}));
#if !defined(_WIN32)
    EXPECT_EQ(image.format, BinaryFormat::Elf32);
    for (const ExportedSymbol& e : image.exports) {
        EXPECT_TRUE(e.function) << e.name;
        EXPECT_NE(e.address, 0u) << e.name;
    }
    bool libc = false;
    for (const ImportedLibrary& library : image.imports)
        libc = libc || library.name == "libc.so.6";
    EXPECT_TRUE(libc) << "the dynamic section was read: the library needs the C library";
#else
    EXPECT_EQ(image.format, BinaryFormat::Pe32);
#endif
}

#if !defined(_WIN32)
// Whatever prefix of Module.so the reader is given, it refuses it with a
// reason and reads nothing past its end (the sanitizer build checks that):
// the section table comes last, so no shorter file reads as whole.
TEST(ModuleBinary, EveryPrefixOfTheElfFileIsRefusedCleanly) {
    const std::vector<uint8_t> bytes = FileBytes(MODULE_PATH);
    ASSERT_GT(bytes.size(), 1000u);
    size_t tried = 0;
    for (size_t size = 0; size < bytes.size(); size += size < 4096 ? 7 : 4099) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        BinaryImage partial;
        std::string error;
        EXPECT_FALSE(ParseBinaryImage(prefix, &partial, &error)) << size;
        EXPECT_FALSE(error.empty()) << size;
        ++tried;
    }
    // The last bytes hold the section table: every cut there is refused too.
    for (size_t size = bytes.size() - 64; size < bytes.size(); ++size) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        BinaryImage partial;
        std::string error;
        EXPECT_FALSE(ParseBinaryImage(prefix, &partial, &error)) << size;
        ++tried;
    }
    EXPECT_GT(tried, 600u);
}
#endif

#if !defined(_WIN32)
// What the loader is never given: every prefix of Module.so (the loader maps
// segments by the headers, and past the end of a file that is a bus error),
// and whole files of another word size, machine, type or format.
TEST(ModuleBinary, OnlyAWholeI386SharedLibraryIsLoadable) {
    const std::vector<uint8_t> bytes = FileBytes(MODULE_PATH);
    std::string problem;
    ASSERT_TRUE(CheckLoadable(bytes.data(), bytes.size(), &problem)) << problem;
    for (size_t size = 0; size < bytes.size(); size += size < 4096 ? 61 : 4099) {
        EXPECT_FALSE(CheckLoadable(bytes.data(), size, &problem)) << size;
        EXPECT_NE(problem.find(size == 0 ? "empty" : "cut short"), std::string::npos)
            << size << ": " << problem;
    }
    EXPECT_FALSE(CheckLoadable(bytes.data(), bytes.size() - 1, &problem));
    EXPECT_NE(problem.find("cut short"), std::string::npos) << problem;

    const struct {
        const char* what;
        size_t at;
        uint8_t value;
        const char* problem;
    } foreign[] = {
        {"64-bit", 4, 2, "it is a 64-bit library"},
        {"big-endian", 5, 2, "it is a big-endian ELF file"},
        {"a program", 16, 2, "it is a program, not a shared library"},
        {"an object file", 16, 1, "it is an object file (.o)"},
        {"x86-64", 18, 62, "it is built for x86-64; this host loads 32-bit i386"},
        {"ARM", 18, 40, "it is built for ARM"},
        {"no program headers", 44, 0, "it has no program headers"},
    };
    for (const auto& c : foreign) {
        std::vector<uint8_t> changed = bytes;
        changed[c.at] = c.value;
        EXPECT_FALSE(CheckLoadable(changed.data(), changed.size(), &problem)) << c.what;
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.what << ": " << problem;
    }
    const std::string dll = "MZ and the rest of a Windows program";
    EXPECT_FALSE(CheckLoadable(reinterpret_cast<const uint8_t*>(dll.data()), dll.size(), &problem));
    EXPECT_EQ(problem, "it is a Windows DLL; this host loads ELF shared libraries (.so)");
}
#endif

TEST(BinaryReader, NeitherFormatIsRefused) {
    BinaryImage image;
    std::string error;
    const std::string text = "plain text, long enough to hold any header a reader looks for";
    EXPECT_FALSE(ParseBinaryImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                  &image, &error));
    EXPECT_EQ(error, "no MZ header");
    EXPECT_FALSE(ReadBinaryImage("no/such/Module.so", &image, &error));
    EXPECT_EQ(error, "cannot open no/such/Module.so");
}

// A file's format from its first bytes alone, as `validate` and `info` tell
// a DLL they cannot load here from anything else.
TEST(BinaryReader, FormatOfFileReadsTheMagicNumberAlone) {
    const struct {
        const char* name;
        std::string bytes;
        BinaryFormat format;
    } cases[] = {
        {"elf", std::string("\x7f" "ELF") + "anything after", BinaryFormat::Elf32},
        {"mz", "MZ, whatever follows", BinaryFormat::Pe32},
        {"mz_alone", "MZ", BinaryFormat::Pe32},
        {"m", "M", BinaryFormat::Unknown},
        {"zm", "ZM backwards", BinaryFormat::Unknown},
        {"elf_cut", "\x7f" "EL", BinaryFormat::Unknown},
        {"empty", "", BinaryFormat::Unknown},
    };
    for (const auto& c : cases) {
        const std::string path = ::testing::TempDir() + "format_of_file_" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(FormatOfFile(path), c.format) << c.name;
        std::remove(path.c_str());
    }
    EXPECT_EQ(FormatOfFile("no/such/Module.dll"), BinaryFormat::Unknown);
}

} // namespace

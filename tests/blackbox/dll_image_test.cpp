// The built Module.dll, read as a file: what its PE headers promise a host
// (export table, imported DLLs, version resource). Portable: the windows-x86
// build runs it under Wine on the DLL it just built, and runs the Linux
// build's copy natively on the same DLL (through SE_MODULE_DLL); a Linux
// build on its own reads build/windows-x86/Module.dll when that exists and
// skips these tests otherwise.
#include "binary_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// SE_MODULE_DLL, when set, names the DLL instead of the build's own choice.
std::string DllPath() {
    const char* path = std::getenv("SE_MODULE_DLL");
    return path != nullptr && *path != '\0' ? path : DLL_PATH;
}

class ModuleDll : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(DllPath(), std::ios::binary)) {
            // A DLL named explicitly must be there; the default may not be built yet.
            if (std::getenv("SE_MODULE_DLL") != nullptr)
                FAIL() << DllPath() << " (SE_MODULE_DLL) cannot be read";
            GTEST_SKIP() << DllPath() << " has not been built (cmake --preset windows-x86)";
        }
        std::string error;
        ASSERT_TRUE(ReadBinaryImage(DllPath(), &image, &error)) << DllPath() << ": " << error;
    }
    BinaryImage image;
};

TEST_F(ModuleDll, IsA32BitWindowsDll) {
    EXPECT_EQ(image.machine, 0x014C) << "i386";
    EXPECT_EQ(image.optional_magic, 0x010B) << "PE32";
    EXPECT_NE(image.characteristics & 0x2000, 0) << "IMAGE_FILE_DLL";
}

TEST_F(ModuleDll, ExportTableNamesTheLibrary) {
    ASSERT_TRUE(image.has_export_table);
    EXPECT_EQ(image.export_name, "Module.dll");
}

TEST_F(ModuleDll, ExportsExactlyTheTwoEntryPointsUndecoratedAtTheirOrdinals) {
    ASSERT_EQ(image.exports.size(), 2u);
    EXPECT_EQ(image.export_base, 1u);
    EXPECT_EQ(image.exports[0].ordinal, 1u);
    EXPECT_EQ(image.exports[0].name, "makeModule");
    EXPECT_EQ(image.exports[1].ordinal, 2u);
    EXPECT_EQ(image.exports[1].name, "getModuleProperties");
    for (const ExportedSymbol& e : image.exports) {
        EXPECT_FALSE(e.forwarder) << e.name;
        EXPECT_NE(e.address, 0u) << e.name;
        // No stdcall (_name@N), fastcall (@name@N) or C++ (?name@@...) decoration.
        EXPECT_EQ(e.name.find_first_of("@?_"), std::string::npos) << e.name;
    }
    EXPECT_NE(image.exports[0].address, image.exports[1].address);
}

TEST_F(ModuleDll, ImportsOnlyWindowsSystemDlls) {
    bool kernel32 = false;
    for (const ImportedLibrary& import : image.imports) {
        std::cout << "imports " << import.name << (import.delay_loaded ? " (delay-loaded)" : "")
                  << ": " << import.symbols.size() << " functions\n";
        EXPECT_TRUE(IsWindowsSystemDll(import.name))
            << import.name << " is not a Windows system DLL: link its runtime statically";
        kernel32 = kernel32 || import.name == "KERNEL32.dll";
    }
    EXPECT_TRUE(kernel32) << "the import table was read: every Windows DLL imports KERNEL32";
}

TEST_F(ModuleDll, VersionResourceDescribesTheModule) {
    ASSERT_TRUE(image.version.present) << "no VERSIONINFO resource";
    EXPECT_EQ(image.version.signature, 0xFEEF04BDu);
    EXPECT_EQ(image.version.file_type, 2u) << "VFT_DLL";
    ASSERT_EQ(image.version.strings.count("FileDescription"), 1u);
    EXPECT_EQ(image.version.strings.at("FileDescription"), "SE_MODULE");
    EXPECT_EQ(image.version.strings.at("OriginalFilename"), "Module.dll");
}

// The reader itself: whatever prefix of the file it is given, it answers
// without reading past the end (the sanitizer build checks that).
TEST_F(ModuleDll, ReaderSurvivesEveryTruncation) {
    std::ifstream file(DllPath(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    size_t failures = 0;
    for (size_t size = 0; size < bytes.size(); size += size < 4096 ? 7 : 4099) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        BinaryImage partial;
        std::string error;
        if (!ParseBinaryImage(prefix, &partial, &error)) {
            EXPECT_FALSE(error.empty()) << size;
            ++failures;
        }
    }
    EXPECT_GT(failures, 0u);
}

TEST(PeReader, RejectsWhatIsNotAPeImage) {
    BinaryImage image;
    std::string error;
    EXPECT_FALSE(ParseBinaryImage({}, &image, &error));
    EXPECT_EQ(error, "no MZ header");
    std::vector<uint8_t> mz(256, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    mz[0x3C] = 0x80;
    EXPECT_FALSE(ParseBinaryImage(mz, &image, &error));
    EXPECT_EQ(error, "no PE signature");
    mz[0x3C] = 0xFF;
    mz[0x3D] = 0xFF;
    mz[0x3E] = 0xFF;
    mz[0x3F] = 0xFF;
    EXPECT_FALSE(ParseBinaryImage(mz, &image, &error));
    EXPECT_FALSE(ReadBinaryImage("no/such/file.dll", &image, &error));
}

TEST(PeReader, SystemDllsAreTheWindowsOnes) {
    for (const char* dll : {"KERNEL32.dll", "kernel32.DLL", "msvcrt.dll", "ucrtbase.dll",
                            "api-ms-win-crt-runtime-l1-1-0.dll", "API-MS-WIN-CRT-MATH-L1-1-0.DLL"})
        EXPECT_TRUE(IsWindowsSystemDll(dll)) << dll;
    for (const char* dll :
         {"libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libgcc_s_sjlj-1.dll", "libwinpthread-1.dll",
          "MSVCP140.dll", "VCRUNTIME140.dll", "api-ms-win-crt-", "kernel32", "Module.dll", ""})
        EXPECT_FALSE(IsWindowsSystemDll(dll)) << dll;
}

} // namespace

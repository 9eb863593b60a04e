// A module library's identity judged from its file (library_identity.h): a
// table of images, each one fault away from a good DLL or shared object, and
// the built library read from disk.
#include "identity_judge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace {

BinaryImage GoodDll() {
    BinaryImage image;
    image.format = BinaryFormat::Pe32;
    image.machine = 0x014C;
    image.exports = {{"makeModule", 1, 0x1000, false, false},
                     {"getModuleProperties", 2, 0x1100, false, false}};
    image.has_export_table = true;
    image.export_name = "Smoother.dll";
    image.export_base = 1;
    image.version.present = true;
    image.version.strings = {{"FileDescription", "SE_MODULE"},
                             {"OriginalFilename", "Smoother.dll"}};
    return image;
}

BinaryImage GoodSharedObject() {
    BinaryImage image;
    image.format = BinaryFormat::Elf32;
    image.machine = 3;
    image.exports = {{"getModuleProperties", 0, 0x1000, true, false},
                     {"makeModule", 0, 0x1100, true, false}};
    image.has_soname = true;
    image.soname = "Smoother.so";
    return image;
}

struct IdentityCase {
    const char* name;
    std::function<BinaryImage()> image;
    const char* file;
    const char* check;     // the one check that does not pass; "" for none
    CheckStatus status;    // its status
    const char* reason;    // a part of its reason
    const char* also = ""; // a check that fails with it, from the same fault
};

std::ostream& operator<<(std::ostream& out, const IdentityCase& c) {
    return out << c.name;
}

const IdentityCase kCases[] = {
    {"good_dll", GoodDll, "Smoother.dll", "", CheckStatus::Pass, ""},
    {"file_name_of_other_case", GoodDll, "SMOOTHER.DLL", "", CheckStatus::Pass, ""},
    {"no_version_resource",
     [] {
         BinaryImage i = GoodDll();
         i.version = VersionResource{};
         return i;
     },
     "Smoother.dll", "Binary/description", CheckStatus::Fail, "no version resource"},
    {"no_description",
     [] {
         BinaryImage i = GoodDll();
         i.version.strings.erase("FileDescription");
         return i;
     },
     "Smoother.dll", "Binary/description", CheckStatus::Fail, "has no FileDescription"},
    {"other_description",
     [] {
         BinaryImage i = GoodDll();
         i.version.strings["FileDescription"] = "Smoother";
         return i;
     },
     "Smoother.dll", "Binary/description", CheckStatus::Fail,
     "FileDescription is \"Smoother\", not \"SE_MODULE\""},
    {"swapped_ordinals",
     [] {
         BinaryImage i = GoodDll();
         i.exports[0].ordinal = 2;
         i.exports[1].ordinal = 1;
         return i;
     },
     "Smoother.dll", "Binary/ordinals", CheckStatus::Fail, "makeModule is at ordinal 2, not 1"},
    {"third_export_by_name",
     [] {
         BinaryImage i = GoodDll();
         i.exports.push_back({"smootherVersion", 3, 0x1200, false, false});
         return i;
     },
     "Smoother.dll", "Binary/exports", CheckStatus::Fail, "smootherVersion @3"},
    {"third_export_by_ordinal_alone",
     [] {
         BinaryImage i = GoodDll();
         i.exports.push_back({"", 3, 0x1200, false, false});
         return i;
     },
     "Smoother.dll", "Binary/exports", CheckStatus::Fail, "(no name) @3"},
    {"decorated_name",
     [] {
         BinaryImage i = GoodDll();
         i.exports[0].name = "_makeModule@16";
         return i;
     },
     "Smoother.dll", "Binary/exports", CheckStatus::Fail, "_makeModule@16 @1", "Binary/ordinals"},
    {"forwarded_entry",
     [] {
         BinaryImage i = GoodDll();
         i.exports[1].forwarder = true;
         return i;
     },
     "Smoother.dll", "Binary/exports", CheckStatus::Fail, "forwarded to another DLL"},
    {"export_table_names_another_file",
     [] {
         BinaryImage i = GoodDll();
         i.export_name = "Other.dll";
         return i;
     },
     "Smoother.dll", "Binary/library-name", CheckStatus::Fail,
     "names \"Other.dll\", not the file itself, \"Smoother.dll\""},
    {"renamed_dll", GoodDll, "Copy.dll", "Binary/library-name", CheckStatus::Warn,
     "it was renamed"},
    {"good_shared_object", GoodSharedObject, "Smoother.so", "", CheckStatus::Pass, ""},
    {"no_soname",
     [] {
         BinaryImage i = GoodSharedObject();
         i.has_soname = false;
         return i;
     },
     "Smoother.so", "Binary/library-name", CheckStatus::Fail, "no SONAME"},
    {"renamed_shared_object", GoodSharedObject, "Copy.so", "Binary/library-name", CheckStatus::Warn,
     "the SONAME is \"Smoother.so\", the file is \"Copy.so\""},
    {"entry_point_not_a_function",
     [] {
         BinaryImage i = GoodSharedObject();
         i.exports[1].function = false;
         return i;
     },
     "Smoother.so", "Binary/exports", CheckStatus::Fail, "makeModule is not a function"},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, OnlyTheFaultyCheckDoesNotPass) {
    const IdentityCase& c = GetParam();
    const BinaryImage image = c.image();
    const LibraryIdentity identity = JudgeLibraryIdentity(image, c.file);
    ASSERT_TRUE(identity.read);
    const bool dll = image.format == BinaryFormat::Pe32;
    EXPECT_EQ(identity.dll, dll);
    // A DLL gets four checks, a shared object the two that apply to it.
    ASSERT_EQ(identity.checks.size(), dll ? 4u : 2u);
    for (const CheckResult& r : identity.checks) {
        EXPECT_EQ(r.type_index, -1) << r.check;
        if (r.check == c.also) {
            EXPECT_EQ(r.status, CheckStatus::Fail) << r.check << ": " << r.reason;
            continue;
        }
        if (r.check != c.check) {
            EXPECT_EQ(r.status, CheckStatus::Pass) << r.check << ": " << r.reason;
            continue;
        }
        EXPECT_EQ(r.status, c.status) << r.reason;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
    EXPECT_FALSE(identity.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Images, Identity, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityDescription, NamesWhatAHostReads) {
    const LibraryIdentity dll = JudgeLibraryIdentity(GoodDll(), "Smoother.dll");
    std::string text;
    for (const std::string& line : dll.lines)
        text += line + "\n";
    for (const char* part :
         {"a 32-bit Windows DLL", "makeModule @1, getModuleProperties @2",
          "export table names: \"Smoother.dll\"", "FileDescription: \"SE_MODULE\""})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    const LibraryIdentity so = JudgeLibraryIdentity(GoodSharedObject(), "Smoother.so");
    EXPECT_EQ(so.lines.back(), "SONAME: \"Smoother.so\"");
}

TEST(IdentityFile, TheBuiltLibraryPassesAndAnythingElseIsRefusedWithAReason) {
    const LibraryIdentity built = ReadLibraryIdentity(MODULE_PATH);
    ASSERT_TRUE(built.read) << built.error;
    for (const CheckResult& r : built.checks)
        EXPECT_EQ(r.status, CheckStatus::Pass) << r.check << ": " << r.reason;

    const std::string text = ::testing::TempDir() + "identity_text.so";
    std::ofstream(text) << "neither header";
    const LibraryIdentity refused = ReadLibraryIdentity(text);
    EXPECT_FALSE(refused.read);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(LooksLikeWindowsImage(text));
    EXPECT_FALSE(ReadLibraryIdentity(text + ".missing").read);
    std::remove(text.c_str());
}

} // namespace

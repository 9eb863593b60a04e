// What the two readers share: the format by its magic number, reading the
// file, and the questions asked of a parsed image.
#include "binary_image.h"

#include "image_formats.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace {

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
    const ByteReader reader(bytes, size);
    // Anything that is not ELF is read as PE, whose reader says what is missing.
    if (elf32::IsElf(reader))
        return ParseElfImage(reader, image, error);
    return ParsePeImage(reader, image, error);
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

BinaryFormat FormatOfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    uint8_t head[4] = {0, 0, 0, 0};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const ByteReader reader(head, static_cast<size_t>(std::max<std::streamsize>(0, file.gcount())));
    if (elf32::IsElf(reader))
        return BinaryFormat::Elf32;
    return pe32::HasMzHeader(reader) ? BinaryFormat::Pe32 : BinaryFormat::Unknown;
}

bool IsWindowsSystemDll(const std::string& dll) {
    const std::string name = Lower(dll);
    if (name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll")
        return true;
    const std::string crt_set = "api-ms-win-crt-";
    return name.size() > crt_set.size() + 4 && name.compare(0, crt_set.size(), crt_set) == 0 &&
           name.compare(name.size() - 4, 4, ".dll") == 0;
}

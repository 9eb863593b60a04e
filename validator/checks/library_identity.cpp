// The library's identity, judged from its file (library_identity.h).
#include "library_identity.h"

#include "identity_judge.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

const char* const kMake = "makeModule";
const char* const kProperties = "getModuleProperties";
const char* const kDescription = "SE_MODULE";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Windows compares file names without regard to case.
bool SameFileName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string ExportText(const ExportedSymbol& e, bool dll) {
    std::string text = e.name.empty() ? "(no name)" : e.name;
    if (dll)
        text += " @" + std::to_string(e.ordinal);
    if (e.forwarder)
        text += " (forwarded)";
    return text;
}

std::string ExportList(const BinaryImage& image, bool dll) {
    std::string text;
    for (const ExportedSymbol& e : image.exports)
        text += (text.empty() ? "" : ", ") + ExportText(e, dll);
    return text.empty() ? "nothing" : text;
}

class Judge {
public:
    Judge(const BinaryImage& image, const std::string& file_name, LibraryIdentity& out)
        : m_image(image), m_file(file_name), m_out(out), m_dll(image.format == BinaryFormat::Pe32) {
    }

    void Run() {
        Describe();
        Exports();
        if (m_dll) {
            Ordinals();
            Description();
        }
        LibraryName();
    }

private:
    void Add(CheckStatus status, const char* check, const std::string& reason) {
        m_out.checks.push_back(CheckResult{"", -1, check, status, reason});
    }

    void Describe() {
        m_out.lines.push_back(m_dll ? "a 32-bit Windows DLL" : "a 32-bit ELF shared object");
        m_out.lines.push_back("exports: " + ExportList(m_image, m_dll));
        if (m_dll) {
            m_out.lines.push_back("export table names: " +
                                  (m_image.has_export_table ? Quoted(m_image.export_name)
                                                            : std::string("(no export table)")));
            if (!m_image.version.present) {
                m_out.lines.push_back("version resource: none");
                return;
            }
            for (const char* key : {"FileDescription", "OriginalFilename", "FileVersion",
                                    "ProductName", "CompanyName"}) {
                const auto found = m_image.version.strings.find(key);
                if (found != m_image.version.strings.end())
                    m_out.lines.push_back(std::string(key) + ": " + Quoted(found->second));
            }
        } else {
            m_out.lines.push_back(
                "SONAME: " + (m_image.has_soname ? Quoted(m_image.soname) : std::string("(none)")));
        }
    }

    // Exactly the two entry points under their own names, code of the file
    // itself, and nothing else (a DLL's exports by ordinal alone included).
    void Exports() {
        std::set<std::string> names;
        std::vector<std::string> odd;
        for (const ExportedSymbol& e : m_image.exports) {
            names.insert(e.name);
            if (e.forwarder)
                odd.push_back(e.name + " is forwarded to another DLL");
            else if (!m_dll && !e.function)
                odd.push_back(e.name + " is not a function");
        }
        const std::set<std::string> wanted{kProperties, kMake};
        const std::string list = ExportList(m_image, m_dll);
        if (names != wanted || m_image.exports.size() != wanted.size())
            Add(CheckStatus::Fail, "Binary/exports",
                "exports " + list +
                    "; expected getModuleProperties and makeModule, undecorated, "
                    "and nothing else");
        else if (!odd.empty())
            Add(CheckStatus::Fail, "Binary/exports", odd.front());
        else
            Add(CheckStatus::Pass, "Binary/exports", "exports " + list + " and nothing else");
    }

    const ExportedSymbol* Find(const char* name) const {
        for (const ExportedSymbol& e : m_image.exports)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    // A host finds the entry points by ordinal: makeModule 1, getModuleProperties 2.
    void Ordinals() {
        const ExportedSymbol* make = Find(kMake);
        const ExportedSymbol* props = Find(kProperties);
        std::vector<std::string> wrong;
        for (const auto& want : {std::make_pair(make, 1u), std::make_pair(props, 2u)}) {
            const char* name = want.second == 1 ? kMake : kProperties;
            if (want.first == nullptr)
                wrong.push_back(std::string(name) + " is not exported by name");
            else if (want.first->ordinal != want.second)
                wrong.push_back(std::string(name) + " is at ordinal " +
                                std::to_string(want.first->ordinal) + ", not " +
                                std::to_string(want.second));
        }
        if (wrong.empty()) {
            Add(CheckStatus::Pass, "Binary/ordinals", "makeModule @1, getModuleProperties @2");
            return;
        }
        std::string reason;
        for (const std::string& w : wrong)
            reason += (reason.empty() ? "" : "; ") + w;
        Add(CheckStatus::Fail, "Binary/ordinals",
            reason + " (a host finds makeModule at ordinal 1 and getModuleProperties at 2)");
    }

    void Description() {
        const VersionResource& v = m_image.version;
        const auto found = v.strings.find("FileDescription");
        if (!v.present)
            Add(CheckStatus::Fail, "Binary/description",
                "no version resource: a host tells a module library by its FileDescription "
                "\"SE_MODULE\"");
        else if (found == v.strings.end())
            Add(CheckStatus::Fail, "Binary/description",
                "the version resource has no FileDescription; a host looks for \"SE_MODULE\"");
        else if (found->second != kDescription)
            Add(CheckStatus::Fail, "Binary/description",
                "FileDescription is " + Quoted(found->second) +
                    ", not \"SE_MODULE\": a host takes it for some other DLL");
        else
            Add(CheckStatus::Pass, "Binary/description", "FileDescription \"SE_MODULE\"");
    }

    void LibraryName() {
        if (m_dll)
            DllName();
        else
            SharedObjectName();
    }

    void DllName() {
        if (!m_image.has_export_table) {
            Add(CheckStatus::Fail, "Binary/library-name", "no export table");
            return;
        }
        const std::string& name = m_image.export_name;
        const auto original = m_image.version.strings.find("OriginalFilename");
        if (SameFileName(name, m_file))
            Add(CheckStatus::Pass, "Binary/library-name",
                "the export table names the file itself, " + Quoted(name));
        else if (original != m_image.version.strings.end() && SameFileName(name, original->second))
            Add(CheckStatus::Warn, "Binary/library-name",
                "the export table and OriginalFilename name " + Quoted(name) + ", the file is " +
                    Quoted(m_file) + ": it was renamed; give it back its name");
        else
            Add(CheckStatus::Fail, "Binary/library-name",
                "the export table names " + Quoted(name) + ", not the file itself, " +
                    Quoted(m_file));
    }

    // A shared object has no OriginalFilename: its SONAME is the name it
    // was linked under, so another SONAME means a renamed file.
    void SharedObjectName() {
        if (!m_image.has_soname)
            Add(CheckStatus::Fail, "Binary/library-name",
                "no SONAME: the library does not name itself (link it with -soname " + m_file +
                    ", as se_add_module_library does)");
        else if (m_image.soname == m_file)
            Add(CheckStatus::Pass, "Binary/library-name",
                "the SONAME names the file itself, " + Quoted(m_file));
        else
            Add(CheckStatus::Warn, "Binary/library-name",
                "the SONAME is " + Quoted(m_image.soname) + ", the file is " + Quoted(m_file) +
                    ": it was renamed; give it back its name");
    }

    const BinaryImage& m_image;
    const std::string m_file;
    LibraryIdentity& m_out;
    const bool m_dll;
};

std::string LastPart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

LibraryIdentity JudgeLibraryIdentity(const BinaryImage& image, const std::string& file_name) {
    LibraryIdentity identity;
    identity.read = true;
    identity.dll = image.format == BinaryFormat::Pe32;
    Judge(image, file_name, identity).Run();
    return identity;
}

LibraryIdentity ReadLibraryIdentity(const std::string& path) {
    BinaryImage image;
    std::string error;
    if (!ReadBinaryImage(path, &image, &error)) {
        LibraryIdentity identity;
        identity.dll = image.format == BinaryFormat::Pe32;
        identity.error = error;
        return identity;
    }
    return JudgeLibraryIdentity(image, LastPart(path));
}

bool LooksLikeWindowsImage(const std::string& path) {
    return FormatOfFile(path) == BinaryFormat::Pe32;
}

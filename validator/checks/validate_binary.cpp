// Binary: the library file and its catalogue, before any instance exists.
#include "check_groups.h"
#include "validate_probe.h"

#include "library_identity.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <set>

namespace validate {

namespace {

constexpr uint32_t kHostWord0 = 0xC0FFEE01u;
constexpr uint32_t kHostWord1 = 0xC0FFEE02u;
constexpr unsigned char kRecordFill = 0x3C;
constexpr unsigned char kPastFill = 0xE7;

// A ModuleProperties record of the host's, with the host's words set and a
// tail behind it that no module may write. Its layout is the framework's
// (module_properties.h, which asserts it): name, id and about, then the
// host's words, then the version.
struct ProbeRecord {
    static constexpr size_t kSize = sizeof(ModuleProperties);
    static constexpr size_t kTail = 16; // watched past the record's end
    static constexpr size_t kWords = offsetof(ModuleProperties, host_words);
    static constexpr size_t kTexts = kWords; // the three text pointers before them
    static constexpr size_t kVersion = offsetof(ModuleProperties, interface_version);

    unsigned char bytes[kSize + kTail];
    ProbeRecord() {
        std::memset(bytes, kRecordFill, kSize);
        std::memset(bytes + kSize, kPastFill, kTail);
        std::memcpy(bytes + kWords, &kHostWord0, 4);
        std::memcpy(bytes + kWords + 4, &kHostWord1, 4);
    }
    ModuleProperties* Props() { return reinterpret_cast<ModuleProperties*>(bytes); }
    int32_t Version() const {
        int32_t v;
        std::memcpy(&v, bytes + kVersion, sizeof v);
        return v;
    }
    bool HostWordsKept() const {
        uint32_t w0, w1;
        std::memcpy(&w0, bytes + kWords, 4);
        std::memcpy(&w1, bytes + kWords + 4, 4);
        return w0 == kHostWord0 && w1 == kHostWord1;
    }
    bool TailKept() const {
        for (size_t i = kSize; i < kSize + kTail; ++i)
            if (bytes[i] != kPastFill)
                return false;
        return true;
    }
    bool TextsKept() const {
        for (size_t i = 0; i < kTexts; ++i)
            if (bytes[i] != kRecordFill)
                return false;
        return true;
    }
};
static_assert(sizeof(ModuleProperties::host_words) == 8, "two 32-bit host words");

// What the catalogue's answers showed, across every index asked.
struct CatalogueProblems {
    std::vector<std::string> texts, version, words;
};

// getModuleProperties(index) into a probe record; true when it answered an entry.
bool Query(ModuleLibrary& library, int32_t index, CatalogueProblems& p) {
    ProbeRecord rec;
    const int32_t result = library.getModuleProperties(index, rec.Props());
    if (rec.Version() != SE_INTERFACE_VERSION)
        p.version.push_back(Format("index %d left interface_version %d", index, rec.Version()));
    if (!rec.HostWordsKept())
        p.words.push_back(Format("index %d changed the host's words", index));
    if (!rec.TailKept())
        p.words.push_back(Format("index %d wrote past the %d-byte record", index,
                                 static_cast<int>(ProbeRecord::kSize)));
    if (result != 0) {
        const ModuleProperties* props = rec.Props();
        if (props->name == nullptr || props->id == nullptr || props->about == nullptr)
            p.texts.push_back(Format("entry %d has a null text", index));
        else if (props->name[0] == '\0')
            p.texts.push_back(Format("entry %d has an empty name", index));
    } else if (!rec.TextsKept()) {
        p.words.push_back(Format("index %d (no entry) changed name/id/about", index));
    }
    if (result != 0 && result != 1)
        p.texts.push_back(Format("index %d answered %d instead of 1", index, result));
    return result != 0;
}

// The catalogue: entries from 0 up, ended by the first index that answers
// 0; then indices that name no entry, beyond the end and negative. Returns
// the entry count, or -1 when the catalogue does not end.
int32_t CheckCatalogue(ModuleLibrary& library, Reporter& r, CatalogueProblems& problems) {
    r.Step(binary_check::kCatalogue, "querying the catalogue");
    int32_t count = 0;
    while (count <= kMaxCatalogueEntries && Query(library, count, problems))
        ++count;
    if (count > kMaxCatalogueEntries) {
        r.Result(
            CheckStatus::Fail, binary_check::kCatalogue,
            Format("the catalogue does not end: indices 0 to %d all answer", kMaxCatalogueEntries));
        return -1;
    }
    std::vector<std::string> misses_answered;
    for (int32_t index : {count + 1, count + 100, -1, -2, INT_MIN, INT_MAX})
        if (Query(library, index, problems))
            misses_answered.push_back(Format("%d", index));
    if (count == 0)
        r.Result(CheckStatus::Fail, binary_check::kCatalogue, "the catalogue is empty");
    else if (!misses_answered.empty())
        r.Result(CheckStatus::Fail, binary_check::kCatalogue,
                 Format("%d entries, but index %s also answers", count,
                        misses_answered.front().c_str()));
    else
        r.Result(CheckStatus::Pass, binary_check::kCatalogue,
                 Format("%d entr%s, ends at index %d; negative and far indices answer 0", count,
                        count == 1 ? "y" : "ies", count));
    return count;
}

} // namespace

void CheckIdentity(const std::string& path, Reporter& r) {
    r.Step("Binary/exports", "reading the library's identity from its file");
    const LibraryIdentity identity = ReadLibraryIdentity(path);
    if (!identity.read) {
        r.Result(CheckStatus::Fail, "Binary/exports", identity.error);
        return;
    }
    for (const CheckResult& c : identity.checks)
        r.Result(c.status, c.check, c.reason);
}

void CheckBinary(const std::string& path, ModuleLibrary& library, Reporter& r,
                 int32_t* type_count) {
    *type_count = 0;
    CheckIdentity(path, r);
    CatalogueProblems problems;
    const int32_t count = CheckCatalogue(library, r, problems);
    if (count < 0)
        return;
    const std::string version_kept =
        Format("%d for every index, with or without an entry", SE_INTERFACE_VERSION);
    const struct {
        const char* check;
        const std::vector<std::string>& found;
        const char* pass_reason;
    } checks[] = {
        {binary_check::kTexts, problems.texts, "name, id and about are non-null for every entry"},
        {binary_check::kInterfaceVersion, problems.version, version_kept.c_str()},
        {binary_check::kHostWords, problems.words,
         "host words and bytes past the record untouched; misses leave the texts"},
    };
    for (const auto& c : checks) {
        if (c.found.empty())
            r.Result(CheckStatus::Pass, c.check, c.pass_reason);
        else
            r.Result(CheckStatus::Fail, c.check, c.found.front());
    }
    *type_count = count;
}

} // namespace validate

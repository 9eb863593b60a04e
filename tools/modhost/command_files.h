// Every file one modhost command touches, known in one place: the library it
// loads, the files it reads and the files it writes (render's and plot's
// outputs, fuzz's JUnit report and the folder of its scenario files).
//
// Check looks at them against one another once, before any work: no output
// may be the library, an input or another output (compared as files, by
// device and inode, however the paths are spelled), and an output may only
// replace a regular file that the user may write, or take a free name in a
// folder the user may write. Begin then gives every output a temporary file
// beside its target, and Commit renames them all onto their targets once all
// are complete. Until then the temporaries are removed on any failure (the
// destructor) and on an interrupt or a crash (interrupt_cleanup.h), so an
// output appears whole, together with the others, or not at all.
//
// A replaced file keeps its permission bits. An output that is a symbolic
// link to a file replaces that file and keeps the link.
//
// An output folder (fuzz's --out) takes new files only, each written whole
// by the command itself (report_files.h): Check refuses one that is a file
// (the library, say) rather than a folder, or that the user may not write
// in or make; Begin and Commit leave it alone.
#pragma once

#include "interrupt_cleanup.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CommandFiles {
public:
    CommandFiles();
    ~CommandFiles();
    CommandFiles(const CommandFiles&) = delete;
    CommandFiles& operator=(const CommandFiles&) = delete;

    // The files of the command, declared before Check. A role names the file
    // in refusals: "the library", "the input file", "the file for pin \"k\"",
    // "the output", "the plot".
    void Library(const std::string& path);
    void Input(const std::string& path, const std::string& role);
    // Returns the output's number, for TakeDescriptor.
    size_t Output(const std::string& path, const std::string& role);
    // A folder the command makes (with its missing parents) when it does
    // not exist, and writes new files into.
    void OutputFolder(const std::string& path, const std::string& role);

    // Refuses (CommandError) what is described above, with a message that
    // says what is wrong and what to do instead.
    void Check();
    // Creates every output's temporary. After Check; throws CommandError.
    void Begin();
    // The open descriptor of output `n`'s temporary, which the caller closes.
    int TakeDescriptor(size_t n);
    // Renames every temporary onto its target; throws CommandError.
    void Commit();

private:
    struct File;
    void CheckOutput(File& out);
    void CheckOutputFolder(File& folder, size_t index);
    void CheckAgainstOthers(const File& out, size_t index) const;
    void RemoveTemporaries();

    std::vector<File> m_files; // the library, inputs and outputs, in declaration order
};

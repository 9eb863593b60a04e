// modhost run as a careless or hostile user runs it, one table of situations:
// outputs that name the library, an input or each other; folders, FIFOs,
// devices, sockets and write-protected files as outputs; interrupts in the
// middle of a render or of drawing its plot; library names without a folder,
// cut-short and foreign libraries; sound files and renders that the formats
// cannot hold; non-finite samples; catalogues without end and module texts
// with terminal controls.
//
// Each case runs the built modhost in a folder of fixtures and checks its exit
// status and the line it says, that every file present before the command is
// still there with its type, mode and content, that nothing else appeared but
// the outputs a successful command writes, that no temporary file is left
// beside them nor in TMPDIR, and that nothing but printable text and line
// ends reached the terminal.
#include "crafted_wav.h"
#include "float_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <limits>
#include <map>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The unprivileged user a case runs as when the tests run as root, for whom
// every file is writable.
constexpr uid_t kNobody = 65534;
// An exit status of the child that means "could not become that user".
constexpr int kCannotDropPrivileges = 77;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void WriteSound(const fs::path& path, int channels, int rate, const std::vector<float>& samples) {
    std::string error;
    ASSERT_TRUE(WriteFloatWav(path.string(), channels, rate, samples, &error)) << error;
}

// A mono float WAV of 100 frames whose header may give any rate.
std::string WavWithRate(uint32_t rate) {
    const std::vector<uint8_t> bytes = CraftedFloatWav(1, rate, 100);
    return std::string(bytes.begin(), bytes.end());
}

// What a path was before the command: its type, permission bits and, for a
// regular file or a link, its content or target.
struct Entry {
    mode_t mode = 0;
    std::string content;
    bool operator==(const Entry& o) const { return mode == o.mode && content == o.content; }
};

std::map<std::string, Entry> Snapshot(const fs::path& root) {
    std::map<std::string, Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        Entry e;
        e.mode = st.st_mode;
        if (S_ISREG(st.st_mode))
            e.content = ReadText(it->path());
        else if (S_ISLNK(st.st_mode))
            e.content = fs::read_symlink(it->path()).string();
        entries[fs::relative(it->path(), root).string()] = e;
    }
    return entries;
}

// When a case sends its signal: once a temporary output exists beside the
// targets, or once gnuplot (a stand-in that never finishes) has begun its
// picture in the plot's scratch folder.
enum class Trigger { kNone, kTemporaryOutput, kPictureBegun };

struct Hostile {
    const char* name;
    // "@x": the fixture folder's x; ENDLESS, TEXTS: the misbehaving libraries.
    std::vector<std::string> args;
    int status;                         // expected exit status (1: a refusal, one line on stderr)
    const char* says;                   // expected on stdout or stderr
    std::vector<std::string> made = {}; // what a successful command writes
    int signal = 0;
    Trigger trigger = Trigger::kNone;
    bool in_folder = false;    // run from inside the fixture folder
    bool unprivileged = false; // run as a user who is not root
    bool slow_gnuplot = false; // a gnuplot on PATH that never finishes
};

void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.name;
}

class HostileUse : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override {
        char name[] = "/tmp/modhost-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        dir = base / "work";
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        MakeFixtures();
    }
    void TearDown() override { fs::remove_all(base); }

    void MakeFixtures() {
        fs::copy_file(MODULE_PATH, dir / "L");
        std::vector<float> step(4410, 0.5f);
        WriteSound(dir / "ok.wav", 1, 44100, step);
        WriteSound(dir / "ctl.wav", 1, 44100, std::vector<float>(4410, 0.5f));
        WriteSound(dir / "stereo.wav", 2, 44100, std::vector<float>(2 * 4410, 0.5f));
        std::vector<float> blows = step;
        blows[100] = std::numeric_limits<float>::infinity();
        blows[200] = std::nanf("");
        WriteSound(dir / "nan.wav", 1, 44100, blows);
        WriteSound(dir / "wide.wav", 1000, 44100, std::vector<float>(1000 * 64, 0.25f));
        WriteText(dir / "r0.wav", WavWithRate(0));
        WriteText(dir / "r31.wav", WavWithRate(0x80000000u));
        WriteText(dir / "kept.wav", "already here\n");
        WriteText(dir / "ro.wav", "protected\n");
        fs::permissions(dir / "ro.wav",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        WriteText(dir / "text.so", "plain text, not a library\n");
        fs::create_directory(dir / "DIR.wav");
        fs::create_hard_link(dir / "ok.wav", dir / "same.wav");
        fs::create_symlink("ok.wav", dir / "link.wav");
        fs::create_symlink("none.wav", dir / "dangling.wav");
        ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
        MakeSocket(dir / "sock.wav");
        // A character device like /dev/null; only root may make one.
        has_device = mknod((dir / "node.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

        const std::string library = ReadText(MODULE_PATH);
        WriteText(dir / "T.so", library.substr(0, 2000));
        std::string x64 = library;
        x64[18] = 62; // e_machine: x86-64
        WriteText(dir / "X64.so", x64);

        fs::create_directory(dir / "bin");
        WriteText(dir / "bin" / "gnuplot", "#!/bin/sh\necho begun > plot.png\nexec sleep 600\n");
        fs::permissions(dir / "bin" / "gnuplot",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
    }

    void MakeSocket(const fs::path& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    std::vector<std::string> Arguments(const Hostile& c) const {
        std::vector<std::string> args = {program.string()};
        for (std::string a : c.args) {
            if (a == "ENDLESS")
                a = ENDLESS_LIBRARY;
            else if (a == "TEXTS")
                a = TEXTS_LIBRARY;
            const size_t at = a.find('@');
            if (at != std::string::npos)
                a = a.substr(0, at) + (dir / a.substr(at + 1)).string();
            args.push_back(a);
        }
        return args;
    }

    // Runs the case's command; returns its status as a shell shows it (128 +
    // the signal's number for one that ended by a signal).
    int Run(const Hostile& c) {
        std::vector<std::string> args = Arguments(c);
        std::vector<std::string> env_text = {"TMPDIR=" + tmp.string(), "LC_ALL=C"};
        const char* path = std::getenv("PATH");
        env_text.push_back(std::string("PATH=") +
                           (c.slow_gnuplot ? (dir / "bin").string() + ":" : std::string()) +
                           (path != nullptr ? path : "/usr/bin:/bin"));
        std::vector<char*> argv, env;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        const std::string out = (base / "stdout").string(), err = (base / "stderr").string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (c.in_folder && chdir(dir.c_str()) != 0)
                _exit(126);
            if (c.unprivileged && geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(kCannotDropPrivileges);
            execve(argv[0], argv.data(), env.data());
            _exit(127);
        }
        if (c.signal != 0)
            SignalWhenTriggered(pid, c);
        int raw = 0;
        waitpid(pid, &raw, 0);
        stdout_text = ReadText(out);
        stderr_text = ReadText(err);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    bool Triggered(Trigger trigger) const {
        const fs::path where = trigger == Trigger::kTemporaryOutput ? dir : tmp;
        for (const auto& entry : fs::directory_iterator(where)) {
            const std::string name = entry.path().filename().string();
            if (trigger == Trigger::kTemporaryOutput && name.find(".partial") != std::string::npos)
                return true;
            if (trigger == Trigger::kPictureBegun && fs::exists(entry.path() / "plot.png"))
                return true;
        }
        return false;
    }

    // Waits (without a time limit of its own: ctest's ends a hung case) until
    // the command reaches the moment to interrupt, then sends the signal.
    void SignalWhenTriggered(pid_t pid, const Hostile& c) {
        while (!Triggered(c.trigger)) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                ADD_FAILURE() << "the command ended before the moment to interrupt it";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, c.signal);
    }

    fs::path base, dir, tmp;
    fs::path program = MODHOST_PATH;
    bool has_device = false;
    std::string stdout_text, stderr_text;
};

TEST_P(HostileUse, RefusedOrReportedWithNothingLost) {
    const Hostile& c = GetParam();
    if (c.args.size() > 2 && c.args[2] == "@node.png" && !has_device)
        GTEST_SKIP() << "no device node could be made here (that takes root)";
    if (c.unprivileged && geteuid() == 0) {
        // The build tree may lie where that user cannot reach (under /root,
        // say): the user runs a copy of modhost of its own.
        program = base / "modhost";
        fs::copy_file(MODHOST_PATH, program);
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        // The fixtures become the user's own, as a user's files are.
        for (const auto& entry : fs::recursive_directory_iterator(base))
            ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        ASSERT_EQ(lchown(base.c_str(), kNobody, kNobody), 0);
    }
    const auto before = Snapshot(dir);

    const int status = Run(c);
    if (status == kCannotDropPrivileges && c.unprivileged)
        GTEST_SKIP() << "cannot run as an unprivileged user here, and root may write any file";

    EXPECT_EQ(status, c.status) << stderr_text;
    EXPECT_NE((stdout_text + stderr_text).find(c.says), std::string::npos)
        << "stdout:\n"
        << stdout_text << "stderr:\n"
        << stderr_text;
    if (c.status == 1) // a refusal: one line on stderr
        EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
    for (const std::string* text : {&stdout_text, &stderr_text})
        for (char ch : *text)
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F)
                << "a control byte " << int(ch) << " reached the terminal:\n"
                << *text;

    const auto after = Snapshot(dir);
    for (const auto& [path, entry] : before) {
        const auto now = after.find(path);
        ASSERT_NE(now, after.end()) << path << " is gone";
        EXPECT_TRUE(now->second == entry) << path << " changed";
    }
    for (const auto& [path, entry] : after) {
        if (before.count(path) != 0)
            continue;
        EXPECT_NE(std::find(c.made.begin(), c.made.end(), path), c.made.end())
            << path << " appeared";
        EXPECT_EQ(path.find(".partial"), std::string::npos) << path << " was left behind";
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "the plot's scratch folder was left in TMPDIR";
}

#define RENDER "render", "@L", "-i", "@ok.wav"

INSTANTIATE_TEST_SUITE_P(
    Modhost, HostileUse,
    ::testing::Values(
        // 1. A failed render leaves neither its output nor its plot.
        Hostile{"output_folder_with_plot",
                {RENDER, "-o", "@DIR.wav", "--plot", "@p.png"},
                1,
                "DIR.wav is a folder, not a file"},
        // 2. No output is the library, an input or another output.
        Hostile{"plot_is_pin_file",
                {RENDER, "-o", "@o.wav", "--pin", "k=@ctl.wav", "--plot", "@ctl.wav"},
                1,
                "ctl.wav is the file for pin \"k\"; choose another name for the plot"},
        Hostile{"plot_is_library",
                {RENDER, "-o", "@o.wav", "--plot", "@L"},
                1,
                "L is the library; choose another name for the plot"},
        Hostile{"output_is_input_hard_link",
                {RENDER, "-o", "@same.wav"},
                1,
                "same.wav is the input file ("},
        Hostile{"output_is_input_symbolic_link",
                {RENDER, "-o", "@link.wav"},
                1,
                "link.wav is the input file ("},
        Hostile{"plot_is_output",
                {RENDER, "-o", "@o.wav", "--plot", "@o.wav"},
                1,
                "o.wav is the output; choose another name for the plot"},
        Hostile{"plot_onto_its_input", {"plot", "@ok.wav", "@same.wav"}, 1, "is the input file"},
        // 3. An interrupt removes every temporary and ends by its signal.
        Hostile{"sigint_during_render",
                {"render", "@L", "--rate", "44100", "--seconds", "600", "-o", "@long.wav"},
                128 + SIGINT,
                "",
                {},
                SIGINT,
                Trigger::kTemporaryOutput},
        Hostile{"sigterm_during_render",
                {"render", "@L", "--rate", "44100", "--seconds", "600", "-o", "@long.wav", "--plot",
                 "@long.png"},
                128 + SIGTERM,
                "",
                {},
                SIGTERM,
                Trigger::kTemporaryOutput},
        Hostile{"sighup_during_render",
                {"render", "@L", "--rate", "44100", "--seconds", "600", "-o", "@long.wav"},
                128 + SIGHUP,
                "",
                {},
                SIGHUP,
                Trigger::kTemporaryOutput},
        Hostile{"sigterm_while_gnuplot_draws",
                {RENDER, "-o", "@o.wav", "--plot", "@o.png"},
                128 + SIGTERM,
                "",
                {},
                SIGTERM,
                Trigger::kPictureBegun,
                false,
                false,
                true},
        // 4. Only regular files the user may write are replaced.
        Hostile{"plot_onto_device", {"plot", "@ok.wav", "@node.png"}, 1, "is a character device"},
        Hostile{"output_fifo", {RENDER, "-o", "@fifo.wav"}, 1, "fifo.wav is a FIFO (named pipe)"},
        Hostile{"output_socket", {RENDER, "-o", "@sock.wav"}, 1, "sock.wav is a socket"},
        Hostile{"output_dangling_link",
                {RENDER, "-o", "@dangling.wav"},
                1,
                "is a symbolic link to none.wav, which does not exist"},
        Hostile{"output_write_protected",
                {RENDER, "-o", "@ro.wav"},
                1,
                "ro.wav is write-protected (mode 0444)",
                {},
                0,
                Trigger::kNone,
                false,
                true},
        Hostile{"input_fifo",
                {"render", "@L", "-i", "@fifo.wav", "-o", "@o.wav"},
                1,
                "fifo.wav is not a regular file"},
        // 5. A library path is a path.
        Hostile{"library_name_in_this_folder",
                {"info", "L"},
                0,
                "library L: 1 module type",
                {},
                0,
                Trigger::kNone,
                true},
        Hostile{"library_name_not_searched",
                {"info", "libm.so.6"},
                1,
                "cannot load libm.so.6: there is no such file in the current folder",
                {},
                0,
                Trigger::kNone,
                true},
        // 6. A cut-short or foreign library is refused before it is mapped.
        Hostile{"library_cut_short_info", {"info", "@T.so"}, 1, "T.so: it is cut short"},
        Hostile{"library_cut_short_render",
                {"render", "@T.so", "-i", "@ok.wav", "-o", "@o.wav"},
                1,
                "T.so: it is cut short"},
        Hostile{"library_cut_short_validate",
                {"validate", "@T.so"},
                2,
                "it is cut short: its headers place"},
        Hostile{"library_foreign", {"info", "@X64.so"}, 1, "it is built for x86-64"},
        Hostile{"library_text", {"info", "@text.so"}, 1, "neither an ELF nor a PE header"},
        Hostile{"library_folder", {"info", "@DIR.wav"}, 1, "it is a folder"},
        Hostile{"library_empty_path", {"info", ""}, 1, "the library path is empty"},
        // 7. Messages that say what is wrong and what to do.
        Hostile{"flac_of_non_finite_output",
                {RENDER, "-o", "@o.flac", "--pin", "k=1e39"},
                1,
                "FLAC 24-bit stores only finite samples; write .wav"},
        Hostile{"ogg_of_1000_channels",
                {"render", "@L", "-i", "@wide.wav", "-o", "@o.ogg"},
                1,
                "Ogg Vorbis holds at most 255 channels, the render has 1000; write .wav"},
        Hostile{"input_rate_zero",
                {"render", "@L", "-i", "@r0.wav", "-o", "@o.wav"},
                1,
                "rate 0 Hz in "},
        Hostile{"input_rate_2_to_31",
                {"render", "@L", "-i", "@r31.wav", "-o", "@o.wav"},
                1,
                "rate 2147483648 Hz in "},
        Hostile{"stereo_pin_mono_input",
                {RENDER, "-o", "@o.wav", "--pin", "k=@stereo.wav"},
                1,
                "stereo.wav has 2 channels, but the render has 1; give a pin file of 1 channel"},
        // 8. Oddities that are now said.
        Hostile{"plot_of_non_finite_samples",
                {"plot", "@nan.wav", "@n.png"},
                0,
                "is not finite from sample 100 (",
                {"n.png"}},
        Hostile{"rate_slightly_off_the_input",
                {RENDER, "-o", "@o.wav", "--rate", "44101"},
                1,
                "--rate 44101 differs from the 44100 Hz of"},
        Hostile{"rate_not_whole",
                {RENDER, "-o", "@o.wav", "--rate", "44100.4"},
                1,
                "a sound file's rate is a whole number of Hz"},
        Hostile{"catalogue_without_end", {"info", "ENDLESS"}, 0, "the catalogue does not end"},
        Hostile{"control_bytes_in_info", {"info", "TEXTS"}, 0, "[0] Evil\\e[2J\\x07name"},
        Hostile{"control_bytes_in_validate",
                {"validate", "TEXTS"},
                0,
                "module type 0 \"Evil\\e[2J\\x07name\""}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

} // namespace

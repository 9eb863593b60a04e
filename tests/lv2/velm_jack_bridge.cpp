// velm_jack_bridge: plays a sound file into a JACK graph and records what
// comes back, sample for sample, so that a plug-in host running in the graph
// can be compared bit for bit with an offline render.
//
//   velm_jack_bridge --in FILE --out FILE --send CLIENT:PORT --receive CLIENT:PORT
//                    [--timeout SECONDS]
//
// Two JACK clients of the server JACK_DEFAULT_SERVER names: "player", whose
// output is connected to --send, and "recorder", whose input --receive is
// connected to. Two clients rather than one, so that the graph runs player,
// host, recorder in one cycle, with no feedback delay in between. Both key
// on JACK's frame counter: the player puts input sample i at frame S + i, the
// recorder takes output sample i from frame S + i, S being a frame chosen
// once every connection is made. Before S the player sends silence. A cycle
// the recorder misses (the server dropped it) is an error, not a gap: under
// the dummy driver in synchronous mode none should be missed. Late cycles
// (xruns) are counted and reported: they are timing, not data.
//
// The output is a mono 32-bit float WAV at the server's rate, written only
// when every sample was recorded (through a temporary file renamed into
// place). Exit status: 0 done, 1 failed, 2 usage.
#include "float_wav.h"
#include "sound_file.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Shared {
    std::vector<float> in, out;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* player_port = nullptr;
    jack_port_t* recorder_port = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> start{0}; // the frame at which input sample 0 is played
    std::atomic<size_t> recorded{0};
    std::atomic<bool> missed{false};
    std::atomic<int> xruns{0};
};

// Where a cycle's frame lies relative to the start frame (JACK's frame
// counter is 32 bits wide and wraps).
int64_t Offset(jack_nframes_t frame, uint32_t start) {
    return static_cast<int32_t>(static_cast<uint32_t>(frame) - start);
}

int Play(jack_nframes_t frames, void* arg) {
    Shared& s = *static_cast<Shared*>(arg);
    auto* buffer = static_cast<float*>(jack_port_get_buffer(s.player_port, frames));
    const bool armed = s.armed.load(std::memory_order_acquire);
    // This cycle's first frame: the same for every client of the cycle.
    const jack_nframes_t cycle = jack_last_frame_time(s.player);
    const uint32_t start = s.start.load(std::memory_order_acquire);
    for (jack_nframes_t j = 0; j < frames; ++j) {
        const int64_t i = Offset(cycle + j, start);
        buffer[j] = armed && i >= 0 && i < static_cast<int64_t>(s.in.size())
                        ? s.in[static_cast<size_t>(i)]
                        : 0.0f;
    }
    return 0;
}

int Record(jack_nframes_t frames, void* arg) {
    Shared& s = *static_cast<Shared*>(arg);
    if (!s.armed.load(std::memory_order_acquire))
        return 0;
    const auto* buffer = static_cast<const float*>(jack_port_get_buffer(s.recorder_port, frames));
    const jack_nframes_t cycle = jack_last_frame_time(s.recorder);
    const uint32_t start = s.start.load(std::memory_order_acquire);
    size_t next = s.recorded.load(std::memory_order_relaxed);
    for (jack_nframes_t j = 0; j < frames; ++j) {
        const int64_t i = Offset(cycle + j, start);
        if (i < 0 || i >= static_cast<int64_t>(s.out.size()))
            continue;
        // Every sample in order, each once: a cycle left out shows here.
        if (static_cast<size_t>(i) != next) {
            s.missed.store(true, std::memory_order_release);
            return 0;
        }
        s.out[next++] = buffer[j];
    }
    s.recorded.store(next, std::memory_order_release);
    return 0;
}

int CountXrun(void* arg) {
    static_cast<Shared*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

jack_client_t* Open(const char* name) {
    jack_status_t status{};
    // The server must be running already: none is started from here.
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                            &status);
}

bool WaitForPort(jack_client_t* client, const std::string& name, Clock::time_point deadline) {
    while (jack_port_by_name(client, name.c_str()) == nullptr) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Connects `from` to `to`, waiting for the client that owns the other end to
// become active; true once they are connected.
bool Connect(jack_client_t* client, const std::string& from, const std::string& to,
             Clock::time_point deadline) {
    for (;;) {
        const int r = jack_connect(client, from.c_str(), to.c_str());
        if (r == 0 || r == EEXIST)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "velm_jack_bridge: %s\n", message.c_str());
    return 1;
}

int Run(const std::string& in_path, const std::string& out_path, const std::string& send,
        const std::string& receive, double timeout) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
    Sound input;
    std::string error;
    if (!ReadSound(in_path, &input, &error))
        return Fail(error);
    if (input.channels != 1 || input.samples.empty())
        return Fail(in_path + ": a mono sound with at least one sample is needed");

    Shared s;
    s.in = input.samples;
    s.out.assign(s.in.size(), 0.0f);
    s.player = Open("player");
    s.recorder = Open("recorder");
    if (s.player == nullptr || s.recorder == nullptr)
        return Fail("cannot open the JACK clients (is the server running?)");
    const int rate = static_cast<int>(jack_get_sample_rate(s.player));
    if (rate != input.rate)
        return Fail("the server runs at " + std::to_string(rate) + " Hz, the input is at " +
                    std::to_string(input.rate) + " Hz");
    s.player_port =
        jack_port_register(s.player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.recorder_port =
        jack_port_register(s.recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (s.player_port == nullptr || s.recorder_port == nullptr)
        return Fail("cannot register the ports");
    jack_set_process_callback(s.player, Play, &s);
    jack_set_process_callback(s.recorder, Record, &s);
    jack_set_xrun_callback(s.recorder, CountXrun, &s);
    if (jack_activate(s.player) != 0 || jack_activate(s.recorder) != 0)
        return Fail("cannot activate the clients");

    if (!WaitForPort(s.player, send, deadline) || !WaitForPort(s.player, receive, deadline))
        return Fail("no port " + send + " or " + receive + " before the deadline");
    // A host registers its ports before it activates its client, and JACK
    // connects no port of an inactive client: connect once it is active.
    if (!Connect(s.player, "player:out", send, deadline) ||
        !Connect(s.recorder, receive, "recorder:in", deadline))
        return Fail("cannot connect player:out to " + send + " and " + receive +
                    " to recorder:in before the deadline");
    // A start well past the cycles that may still run with the old graph.
    const jack_nframes_t period = jack_get_buffer_size(s.player);
    s.start.store(jack_frame_time(s.player) + 4 * period, std::memory_order_release);
    s.armed.store(true, std::memory_order_release);

    while (s.recorded.load(std::memory_order_acquire) < s.out.size() &&
           !s.missed.load(std::memory_order_acquire)) {
        if (Clock::now() >= deadline)
            return Fail("recorded " + std::to_string(s.recorded.load()) + " of " +
                        std::to_string(s.out.size()) + " samples before the deadline");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_deactivate(s.recorder);
    jack_deactivate(s.player);
    jack_client_close(s.recorder);
    jack_client_close(s.player);
    if (s.missed.load())
        return Fail("a cycle was left out: sample " + std::to_string(s.recorded.load()) +
                    " never reached the recorder (" + std::to_string(s.xruns.load()) + " xruns)");

    const std::string temporary = out_path + ".part";
    if (!WriteFloatWav(temporary, 1, rate, s.out, &error)) {
        std::remove(temporary.c_str());
        return Fail(error);
    }
    if (std::rename(temporary.c_str(), out_path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Fail("cannot rename " + temporary + " to " + out_path);
    }
    // Late cycles (xruns) are reported, not held against the host: in
    // synchronous mode a late cycle is still a whole one, and a lost one
    // would have shown above.
    std::printf("velm_jack_bridge: %zu samples at %d Hz, periods of %u, start frame %u, "
                "%d xruns\n",
                s.out.size(), rate, period, s.start.load(), s.xruns.load());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string in, out, send, receive;
    double timeout = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--in")
            in = value;
        else if (option == "--out")
            out = value;
        else if (option == "--send")
            send = value;
        else if (option == "--receive")
            receive = value;
        else if (option == "--timeout")
            timeout = std::strtod(value.c_str(), nullptr);
        else
            in.clear();
    }
    if (argc % 2 != 1 || in.empty() || out.empty() || send.empty() || receive.empty() ||
        !(timeout > 0)) {
        std::fprintf(stderr, "usage: velm_jack_bridge --in FILE --out FILE --send CLIENT:PORT "
                             "--receive CLIENT:PORT [--timeout SECONDS]\n");
        return 2;
    }
    return Run(in, out, send, receive, timeout);
}

// The built module binary under load: many instances on many threads, many
// lifetimes in a row, and host requests at the edge of the contract.
#include "library_loader.h"
#include "recording_host.h"
#include "semodule_base.h" // opcode and record definitions only; nothing is linked

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Loaded once for the whole run; unloaded at exit, after every instance has
// been closed.
ModuleLibrary& Library() {
    static ModuleLibrary library;
    if (!library.IsLoaded()) {
        std::string error;
        if (!library.Load(MODULE_PATH, &error))
            ADD_FAILURE() << error;
    }
    return library;
}

int32_t Dispatch(SEModuleBinding* b, int32_t op, int32_t index = 0, int32_t value = 0,
                 void* ptr = nullptr, float opt = 0.0f) {
    return b->dispatch(b, op, index, value, ptr, opt);
}

// Points each pin variable at its buffer, as a host does after reading the
// pin descriptions.
void Wire(SEModuleBinding* b, float* in, float* k, float* disp, float* out) {
    float* buffers[] = {in, k, disp, out};
    for (int32_t pin = 0; pin < 4; ++pin) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        Dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p);
        *static_cast<float**>(p.variable) = buffers[pin];
    }
}

// One instance's whole life, driven one block at a time: controls that move
// per block, blocks of random length, pin-status events at the host's clock,
// and a second open halfway. The same seed always gives the same work.
class Session {
public:
    static constexpr int32_t kBlock = 512;

    Session(uint32_t seed, int32_t total_frames) : m_rng(seed), m_remaining(total_frames) {
        static const float kRates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f};
        m_host.pin_count = 4 + static_cast<int32_t>(seed % 3); // pins 4 and 5 stay unbound
        m_host.clock = seed * 1000u;
        m_b = Library().makeModule(0, 1, &RecordingHost::Callback, &m_host);
        Dispatch(m_b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, kRates[seed % 4]);
        Dispatch(m_b, OP_SET_BLOCK_SIZE, 0, kBlock);
        Wire(m_b, m_in, m_k, m_disp, m_out);
        Dispatch(m_b, OP_OPEN);
        m_reopen_at = total_frames / 2;
        m_output.reserve(static_cast<size_t>(total_frames));
    }
    ~Session() { Dispatch(m_b, OP_CLOSE); }

    // Processes one block; false once the session's frames are done.
    bool Step() {
        if (m_remaining <= 0)
            return false;
        std::uniform_int_distribution<int32_t> length(1, kBlock);
        const int32_t frames = std::min(length(m_rng), m_remaining);
        std::uniform_real_distribution<float> k(0.2f, 0.9f), disp(0.85f, 1.15f), in(-1.0f, 1.0f);
        const float k_value = k(m_rng), disp_value = disp(m_rng), in_level = in(m_rng);
        for (int32_t i = 0; i < frames; ++i) {
            m_in[i] = (i % 64 < 32) ? in_level : -in_level;
            m_k[i] = k_value;
            m_disp[i] = disp_value;
        }
        m_b->process(m_b->object, 0, frames);
        m_output.insert(m_output.end(), m_out, m_out + frames);
        m_host.clock += static_cast<uint32_t>(frames);
        m_remaining -= frames;

        if (m_rng() % 8 == 0) {
            ModuleEvent e{m_host.clock, EVENT_PIN_STATUS, static_cast<int32_t>(m_rng() % 3), 0,
                          static_cast<uint32_t>(m_rng() % static_cast<uint32_t>(m_host.pin_count))};
            m_b->event(m_b->object, &e);
        }
        if (m_reopen_at > 0 && m_remaining <= m_reopen_at) {
            m_reopen_at = 0;
            Dispatch(m_b, OP_OPEN);
        }
        m_host.Clear();
        return true;
    }

    const std::vector<float>& Output() const { return m_output; }

private:
    std::mt19937 m_rng;
    int32_t m_remaining;
    int32_t m_reopen_at;
    RecordingHost m_host;
    SEModuleBinding* m_b = nullptr;
    float m_in[kBlock], m_k[kBlock], m_disp[kBlock], m_out[kBlock];
    std::vector<float> m_output;
};

uint32_t SeedOf(int thread, int instance) {
    return static_cast<uint32_t>(thread * 16 + instance + 1);
}

TEST(Threads, ConcurrentInstancesMatchTheSameWorkOnOneThread) {
    constexpr int kThreads = 4;
    constexpr int kInstancesPerThread = 3;
    constexpr int32_t kFrames = 1000000;

    // Reference: every session alone, one after the other, on this thread.
    std::vector<std::vector<float>> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int j = 0; j < kInstancesPerThread; ++j) {
            Session s(SeedOf(t, j), kFrames);
            while (s.Step()) {
            }
            expected.push_back(s.Output());
        }
    }

    // The same sessions, each thread interleaving its own instances block by
    // block, all threads released at once.
    std::vector<std::vector<float>> actual(expected.size());
    std::mutex mutex;
    std::condition_variable start;
    bool go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<Session>> sessions;
            for (int j = 0; j < kInstancesPerThread; ++j)
                sessions.push_back(std::make_unique<Session>(SeedOf(t, j), kFrames));
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] { return go; });
            }
            for (bool busy = true; busy;) {
                busy = false;
                for (auto& s : sessions)
                    busy = s->Step() || busy;
            }
            for (int j = 0; j < kInstancesPerThread; ++j)
                actual[static_cast<size_t>(t * kInstancesPerThread + j)] = sessions[j]->Output();
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    start.notify_all();
    for (std::thread& th : threads)
        th.join();

    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i].size(), static_cast<size_t>(kFrames)) << "session " << i;
        EXPECT_EQ(std::memcmp(actual[i].data(), expected[i].data(), kFrames * sizeof(float)), 0)
            << "session " << i << " differs from its single-thread run";
    }
    // The sessions differ from one another, so a mix-up would show.
    EXPECT_NE(expected[0], expected[1]);
}

// One lifetime of an instance, varied by `cycle`: the full pin table, one
// with unbound pins, a large one, now and then a short one; a second open that
// replaces the table; a pin-status event; or no open at all.
void Lifetime(int cycle, float* buffers) {
    static const int32_t kPinCounts[] = {4, 6, 100, 5};
    RecordingHost host;
    host.pin_count = cycle % 100 == 0 ? 2 : kPinCounts[cycle % 4];
    SEModuleBinding* b = Library().makeModule(0, 1, &RecordingHost::Callback, &host);
    if (b == nullptr)
        return;
    if (cycle % 7 != 0) {
        Wire(b, buffers, buffers + 64, buffers + 128, buffers + 192);
        Dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
        Dispatch(b, OP_OPEN);
        b->process(b->object, 0, 64);
        ModuleEvent e{0, EVENT_PIN_STATUS, 1, 0, static_cast<uint32_t>(cycle % 4)};
        b->event(b->object, &e);
        if (cycle % 3 == 0) {
            host.pin_count = kPinCounts[(cycle + 1) % 4];
            Dispatch(b, OP_OPEN);
            b->process(b->object, 0, 64);
        }
        Dispatch(b, OP_GET_ROUTINE_DESCRIPTOR);
    }
    Dispatch(b, OP_CLOSE);
}

// Bytes the heap has handed out and not taken back, where the C library can
// say; -1 elsewhere (under the sanitizers the leak checker answers instead).
long HeapInUse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#if __GLIBC_PREREQ(2, 33)
    return static_cast<long>(mallinfo2().uordblks);
#endif
#endif
    return -1;
}

TEST(Leaks, ThousandsOfLifetimesGiveBackEveryByte) {
    std::vector<float> buffers(256, 0.25f);
    // The first lifetimes settle what is allocated once per process (the
    // library's loading, the first line on stderr).
    for (int cycle = 0; cycle < 8; ++cycle)
        Lifetime(cycle, buffers.data());
    const long before = HeapInUse();
    for (int cycle = 0; cycle < 6000; ++cycle)
        Lifetime(cycle, buffers.data());
    const long after = HeapInUse();
    if (before >= 0) {
        EXPECT_EQ(after, before) << "bytes still held after 6000 lifetimes";
    }
}

TEST(Robustness, PinStatusOnPinsNoDescriptionBound) {
    // Six host pins for four descriptions: the host may address pins 4 and 5.
    std::vector<float> a(4 * 256, 0.5f), b(4 * 256, 0.5f);
    RecordingHost host_a, host_b;
    host_a.pin_count = 6;
    SEModuleBinding* with_events = Library().makeModule(0, 1, &RecordingHost::Callback, &host_a);
    SEModuleBinding* without = Library().makeModule(0, 1, &RecordingHost::Callback, &host_b);
    Wire(with_events, &a[0], &a[256], &a[512], &a[768]);
    Wire(without, &b[0], &b[256], &b[512], &b[768]);
    Dispatch(with_events, OP_OPEN);
    Dispatch(without, OP_OPEN);
    for (uint32_t pin : {4u, 5u}) {
        for (int32_t status : {PIN_STATUS_ONE_SHOT, PIN_STATUS_RUN, PIN_STATUS_IDLE}) {
            ModuleEvent e{0, EVENT_PIN_STATUS, status, 0, pin};
            with_events->event(with_events->object, &e);
        }
    }
    with_events->process(with_events->object, 0, 256);
    without->process(without->object, 0, 256);
    EXPECT_EQ(std::vector<float>(a.begin() + 768, a.end()),
              std::vector<float>(b.begin() + 768, b.end()));
    EXPECT_NE(a[768 + 255], 0.0f);
    Dispatch(with_events, OP_CLOSE);
    Dispatch(without, OP_CLOSE);
}

} // namespace

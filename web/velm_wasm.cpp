// velm.wasm: the resonator core (dsp/resonator_core.cpp with its power of
// two) as a WebAssembly module, for the audition page's AudioWorklet and for
// Node. WebAssembly's f32/f64 arithmetic is IEEE 754, rounded to nearest,
// subnormals kept, nothing fused, so the same signals give the same bits as
// the module library and the LV2 plug-in.
//
// The exports (C linkage) and their contract:
//   velm_new(rate) -> handle   a fresh resonator reset for `rate`; 0 where the
//                              LV2 plug-in refuses the rate (not positive and
//                              finite) or every instance slot is taken.
//   velm_delete(handle)        frees the slot; unknown handles are ignored.
//   velm_alloc(bytes) -> ptr   `bytes` of the memory (16-byte aligned, never
//                              freed) for signal buffers; 0 when bytes <= 0 or
//                              the memory cannot grow. Growing replaces the
//                              memory's ArrayBuffer: views made before a call
//                              must be made again.
//   velm_run(handle, in, k, disp, out, frames)
//                              `frames` samples of the signals at those
//                              addresses (floats, as the module library's
//                              pins take them); `out` may be any of the
//                              inputs. Nothing happens for an unknown handle,
//                              frames <= 0, or a buffer outside the heap. It
//                              allocates nothing.
//   velm_display_to_sample(display) -> sample
//                              the sample a display value stands for
//                              (DisplayToSample, se_sdk2/display_units.h:
//                              divided by 10 in double, rounded once): the
//                              page's one conversion of its controls.
//   velm_measure(samples, frames, rate, result)
//                              measures the ring of `frames` floats at
//                              `samples` (MeasureStretch, host/ringing_stretch.h,
//                              as modhost measures) and writes three doubles
//                              at `result`: the level it rings around, its
//                              frequency in Hz (0 without two crossings of
//                              that level, or with a NaN sample) and its
//                              largest deviation from that level. Nothing
//                              happens for frames <= 0 or a buffer outside the
//                              heap. It allocates nothing.
//   memory                     the linear memory.
//
// The resonators' states live below the heap, where no buffer velm_run
// accepts can reach them: a caller's buffers can never corrupt a state, and
// a state can never send the core reading outside the memory (which would
// trap into the caller).
#include "display_units.h"
#include "resonator_core.h"
#include "ringing_stretch.h"

#include <cstdint>
#include <cstring>

extern "C" unsigned char __heap_base; // the first byte after data and stack (wasm-ld)

namespace {

constexpr int32_t kMaxInstances = 256;
constexpr uint32_t kPageBytes = 65536;
constexpr uint32_t kAlign = 16;

ResonatorState g_states[kMaxInstances];
bool g_used[kMaxInstances];
uint32_t g_heap_top = 0; // next free byte for velm_alloc; 0 before the first call

uint32_t HeapBase() {
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&__heap_base));
    return (base + kAlign - 1) & ~(kAlign - 1);
}

uint64_t MemoryBytes() {
    return static_cast<uint64_t>(__builtin_wasm_memory_size(0)) * kPageBytes;
}

// The state behind a handle (its slot index + 1), or null.
ResonatorState* State(int32_t handle) {
    if (handle < 1 || handle > kMaxInstances || !g_used[handle - 1])
        return nullptr;
    return &g_states[handle - 1];
}

// True when `bytes` from `address` lie in the heap.
bool BytesInHeap(int32_t address, uint64_t bytes) {
    const uint64_t start = static_cast<uint32_t>(address);
    return start >= HeapBase() && start + bytes <= MemoryBytes();
}

// True when `frames` floats from `address` lie in the heap.
bool InHeap(int32_t address, int32_t frames) {
    return BytesInHeap(address, static_cast<uint64_t>(frames) * sizeof(float));
}

float* At(int32_t address) {
    return reinterpret_cast<float*>(static_cast<uintptr_t>(static_cast<uint32_t>(address)));
}

} // namespace

extern "C" {

__attribute__((export_name("velm_new"))) int32_t velm_new(float sample_rate) {
    // As the LV2 plug-in: the resonator's ratio needs a positive, finite rate.
    if (!(sample_rate > 0.0f) || __builtin_isinf(sample_rate))
        return 0;
    for (int32_t i = 0; i < kMaxInstances; ++i) {
        if (!g_used[i]) {
            g_used[i] = true;
            resonator::Reset(g_states[i], sample_rate);
            return i + 1;
        }
    }
    return 0;
}

__attribute__((export_name("velm_delete"))) void velm_delete(int32_t handle) {
    if (State(handle) != nullptr)
        g_used[handle - 1] = false;
}

__attribute__((export_name("velm_alloc"))) int32_t velm_alloc(int32_t bytes) {
    if (bytes <= 0)
        return 0;
    if (g_heap_top == 0)
        g_heap_top = HeapBase();
    const uint64_t size = (static_cast<uint64_t>(bytes) + kAlign - 1) & ~uint64_t{kAlign - 1};
    const uint64_t end = g_heap_top + size;
    if (end > 0x80000000ull) // addresses stay positive int32
        return 0;
    const uint64_t have = MemoryBytes();
    if (end > have) {
        const uint64_t pages = (end - have + kPageBytes - 1) / kPageBytes;
        if (__builtin_wasm_memory_grow(0, static_cast<unsigned long>(pages)) ==
            static_cast<unsigned long>(-1))
            return 0;
    }
    const uint32_t address = g_heap_top;
    g_heap_top = static_cast<uint32_t>(end);
    return static_cast<int32_t>(address);
}

__attribute__((export_name("velm_run"))) void velm_run(int32_t handle, int32_t in, int32_t k,
                                                       int32_t disp, int32_t out, int32_t frames) {
    ResonatorState* state = State(handle);
    if (state == nullptr || frames <= 0 || !InHeap(in, frames) || !InHeap(k, frames) ||
        !InHeap(disp, frames) || !InHeap(out, frames))
        return;
    resonator::Run(*state, At(in), At(k), At(disp), At(out), frames);
}

__attribute__((export_name("velm_display_to_sample"))) float
velm_display_to_sample(double display) {
    return DisplayToSample(display);
}

__attribute__((export_name("velm_measure"))) void velm_measure(int32_t samples, int32_t frames,
                                                               double rate, int32_t result) {
    double values[3]; // the level, the frequency, the swing
    if (frames <= 0 || !InHeap(samples, frames) || !BytesInHeap(result, sizeof values))
        return;
    const RingingStretch m = MeasureStretch(At(samples), static_cast<size_t>(frames), rate);
    values[0] = m.centre;
    values[1] = m.frequency;
    values[2] = m.swing;
    std::memcpy(At(result), values, sizeof values);
}

} // extern "C"

// The resonator as LV2 plug-ins (see velm_lv2.h): the same core, the same
// flags, so the same bits as the module library for the same signals.
#include "velm_lv2.h"

#include "display_units.h"
#include "fp_state_guard.h"
#include "resonator_core.h"
#include "velm_description.h"

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// A control port's value is held as a signal in a buffer of this many
// samples, and a block longer than that runs in parts. Splitting a block
// never changes the output.
constexpr uint32_t kHeldSamples = 256;

struct Instance {
    velm_lv2::Controls controls;
    float sample_rate;
    ResonatorState state;
    const float* in = nullptr;
    const float* k = nullptr;
    const float* disp = nullptr;
    float* out = nullptr;
    // Display controls only: the signal each control port's value stands for.
    bool held = false;
    float k_signal = 0.0f;
    float disp_signal = 0.0f;
    float k_held[kHeldSamples];
    float disp_held[kHeldSamples];
};

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char*,
                       const LV2_Feature* const*) {
    // The rate's conversion and the resonator's ratio are rounded like every
    // other result: in our state, not the host's.
    FpStateGuard guard;
    // The resonator's ratio needs a positive, finite rate; anything else is
    // refused rather than rendered as NaN.
    const float rate = static_cast<float>(sample_rate);
    if (!(rate > 0.0f) || std::isinf(rate))
        return nullptr;
    const velm_lv2::Plugin* plugin = nullptr;
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (std::strcmp(p.uri, descriptor->URI) == 0)
            plugin = &p;
    if (plugin == nullptr)
        return nullptr;
    Instance* self = new (std::nothrow) Instance;
    if (self == nullptr)
        return nullptr;
    self->controls = plugin->controls;
    self->sample_rate = rate;
    resonator::Reset(self->state, rate);
    return self;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance* self = static_cast<Instance*>(handle);
    switch (port) {
    case velm::PIN_IN:
        self->in = static_cast<const float*>(data);
        break;
    case velm::PIN_K:
        self->k = static_cast<const float*>(data);
        break;
    case velm::PIN_DISP:
        self->disp = static_cast<const float*>(data);
        break;
    case velm::PIN_OUT:
        self->out = static_cast<float*>(data);
        break;
    default:
        break;
    }
}

// What the module library's Open does to the resonator: a full reset.
void Activate(LV2_Handle handle) {
    FpStateGuard guard;
    Instance* self = static_cast<Instance*>(handle);
    resonator::Reset(self->state, self->sample_rate);
}

bool SameBits(float a, float b) {
    uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Fills the held buffers with the signals the control ports stand for now.
void HoldControls(Instance& self) {
    const float k = DisplayToSample(*self.k);
    const float disp = DisplayToSample(*self.disp);
    if (self.held && SameBits(k, self.k_signal) && SameBits(disp, self.disp_signal))
        return;
    for (uint32_t i = 0; i < kHeldSamples; ++i) {
        self.k_held[i] = k;
        self.disp_held[i] = disp;
    }
    self.k_signal = k;
    self.disp_signal = disp;
    self.held = true;
}

void RunBlock(Instance& self, uint32_t frames) {
    if (velm_lv2::TakesSignals(self.controls)) {
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = frames - done < kHeldSamples ? frames - done : kHeldSamples;
            resonator::Run(self.state, self.in + done, self.k + done, self.disp + done,
                           self.out + done, static_cast<int32_t>(n));
            done += n;
        }
        return;
    }
    // Read before any output is written, whatever the host shares.
    HoldControls(self);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kHeldSamples ? frames - done : kHeldSamples;
        resonator::Run(self.state, self.in + done, self.k_held, self.disp_held, self.out + done,
                       static_cast<int32_t>(n));
        done += n;
    }
}

void Run(LV2_Handle handle, uint32_t frames) {
    Instance* self = static_cast<Instance*>(handle);
    // Every port must be connected before run; a host that has not done so
    // gets nothing read and nothing written.
    if (self->in == nullptr || self->k == nullptr || self->disp == nullptr || self->out == nullptr)
        return;
    // The resonator's bits are defined in one floating-point state (rounding,
    // flush-to-zero, denormals-are-zero, exception masks, x87 precision);
    // whatever the host's thread is in, the block is computed in that one
    // and the host gets its own back exactly.
    FpStateGuard guard;
    RunBlock(*self, frames);
}

void Cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const void* ExtensionData(const char*) {
    return nullptr;
}

constexpr LV2_Descriptor MakeDescriptor(size_t index) {
    return LV2_Descriptor{velm_lv2::kPlugins[index].uri,
                          &Instantiate,
                          &ConnectPort,
                          &Activate,
                          &Run,
                          nullptr, // nothing to do at deactivate
                          &Cleanup,
                          &ExtensionData};
}

constexpr LV2_Descriptor kDescriptors[velm_lv2::kPluginCount] = {
    MakeDescriptor(0), MakeDescriptor(1), MakeDescriptor(2)};
static_assert(velm_lv2::kPluginCount == 3, "one descriptor per plug-in");

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < velm_lv2::kPluginCount ? &kDescriptors[index] : nullptr;
}

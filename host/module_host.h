// The host side of one module instance: everything a host does through the
// interface, and nothing more.
//
// A HostedModule creates one instance through a library's makeModule, reads
// its pin descriptions, owns a sample buffer for every audio pin (handed over
// through the pin's variable, or on request through HOST_PIN_BUFFER), answers
// the instance's callback, keeps the sample clock, follows routine changes and
// delivers timed events at their time stamps by splitting blocks.
//
// No state lives in globals: the callback finds its HostedModule through the
// binding's host handle, which is the HostedModule's address. Several hosted
// instances, of one library or of several, may live side by side; each one is
// driven from one thread at a time. A HostedModule never moves (it is neither
// copyable nor movable) because the instance keeps its address.
#pragma once

#include "display_units.h"
#include "host_callback.h"
#include "host_limits.h"
#include "module_binding.h"
#include "module_event.h"
#include "module_properties.h"
#include "pin_properties.h"

#include <cstdint>
#include <string>
#include <vector>

// One entry of a library's catalogue.
struct CatalogueEntry {
    int32_t index = 0;
    std::string name;
    std::string id;
    std::string about;
    int32_t interface_version = 0; // as the catalogue query set it
};

// Reads the catalogue from index 0 up to the first index the library refuses
// (at most `limit` entries).
std::vector<CatalogueEntry> ReadCatalogue(GetModulePropertiesFn get,
                                          int32_t limit = kMaxCatalogueEntries);

// A pin as the module describes it, with the texts copied.
struct PinDescription {
    int32_t index = 0; // description index, as asked with OP_GET_PIN_PROPERTIES
    std::string name;
    int32_t direction = DR_IN;
    int32_t data_type = 0;
    bool has_default = false;
    std::string default_text;
    bool has_extra = false;
    std::string extra_text;
    uint32_t flags = 0;
    void* variable = nullptr;
    // Position in the instance's pin table (the pin number in callbacks and
    // events), or -1 for a description that gets no pin.
    int32_t table_index = -1;

    // The default text as the record gave it, or null where it gave none
    // (for DefaultSignal, display_units.h).
    const char* DefaultText() const { return has_default ? default_text.c_str() : nullptr; }
    bool IsAudio() const { return data_type == DT_AUDIO; }
    bool IsInput() const { return direction == DR_IN; }
};

class HostedModule {
public:
    HostedModule() = default;
    ~HostedModule(); // closes the instance if it is still there
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    // Makes instance `catalogue_index` with `make`, announces the sample rate
    // and the largest block it will be given, reads its pin descriptions and
    // attaches a zeroed buffer of `max_block` samples to every audio pin that
    // names a variable. Does not open it. On failure returns false with a
    // one-line reason in *error and holds no instance.
    bool Create(MakeModuleFn make, int32_t catalogue_index, float sample_rate, int32_t max_block,
                std::string* error);
    // OP_OPEN. The instance now asks for its pin count, buffers of pins
    // without a variable, and installs its routine.
    void Open();
    // OP_CLOSE; afterwards nothing of the instance may be touched.
    void Close();
    bool IsCreated() const { return m_binding != nullptr; }

    const std::vector<PinDescription>& Pins() const { return m_pins; }
    // Description index of the first pin with this name, or -1.
    int32_t FindPin(const std::string& name) const;
    // The buffer of audio description `index` (max_block samples), or null for
    // a pin that is not audio.
    float* Buffer(int32_t index);
    int32_t MaxBlock() const { return m_max_block; }

    // Queues an event for delivery when the clock reaches its time stamp.
    // Refused (false) when the time stamp already lies behind the clock.
    bool PostEvent(const ModuleEvent& event);
    size_t PendingEvents() const { return m_events.size(); }

    // Runs `frames` samples (at most max_block) from the start of every buffer:
    // the instance's current routine is called for the stretches between
    // event time stamps, and each event is delivered when the clock has
    // reached its stamp. The clock advances by `frames`.
    void Process(int32_t frames);

    uint32_t SampleClock() const { return m_clock; }
    // The routine the host calls now: the binding's process entry as last read
    // (at creation, and whenever the instance reports a change).
    ProcessFn CurrentRoutine() const { return m_process; }
    int32_t RoutineChanges() const { return m_routine_changes; }
    // Last status the instance reported for pin-table entry `pin` (0 if none).
    int32_t PinStatus(int32_t pin) const;
    SEModuleBinding* Binding() const { return m_binding; }

private:
    static int32_t SE_CALL Callback(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);
    int32_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
    void DeliverDueEvents();
    void RunRoutine(int32_t offset, int32_t frames);

    SEModuleBinding* m_binding = nullptr;
    ProcessFn m_process = nullptr;
    std::vector<PinDescription> m_pins;
    std::vector<std::vector<float>> m_buffers; // per description; empty for non-audio
    std::vector<int32_t> m_table;              // pin-table index -> description index
    std::vector<int32_t> m_pin_status;         // per pin-table index
    std::vector<ModuleEvent> m_events;         // pending, ordered by time stamp
    int32_t m_max_block = 0;
    uint32_t m_clock = 0;
    int32_t m_routine_changes = 0;
};

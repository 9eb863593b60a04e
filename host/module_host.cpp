#include "module_host.h"

#include "dispatch_opcodes.h"
#include "pin_table.h"

#include <algorithm>
#include <cstring>

namespace {

// How far `stamp` lies ahead of `clock`, with the 32-bit clock wrapping.
int32_t Ahead(uint32_t stamp, uint32_t clock) {
    return static_cast<int32_t>(stamp - clock);
}

std::string Text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace

std::vector<CatalogueEntry> ReadCatalogue(GetModulePropertiesFn get, int32_t limit) {
    std::vector<CatalogueEntry> entries;
    for (int32_t index = 0; index < limit; ++index) {
        ModuleProperties props;
        std::memset(&props, 0, sizeof props);
        if (get(index, &props) == 0)
            break;
        entries.push_back(CatalogueEntry{index, Text(props.name), Text(props.id), Text(props.about),
                                         props.interface_version});
    }
    return entries;
}

HostedModule::~HostedModule() {
    Close();
}

bool HostedModule::Create(MakeModuleFn make, int32_t catalogue_index, float sample_rate,
                          int32_t max_block, std::string* error) {
    Close();
    if (max_block < 1) {
        *error = "block size must be at least 1";
        return false;
    }
    SEModuleBinding* binding = make(catalogue_index, 1, &HostedModule::Callback, this);
    if (binding == nullptr) {
        *error =
            "the library made no module for catalogue entry " + std::to_string(catalogue_index);
        return false;
    }
    if (binding->magic != BINDING_MAGIC || binding->dispatch == nullptr) {
        // Not a record this host can drive; it cannot be closed either.
        *error = "the library returned something that is not a module binding";
        return false;
    }
    m_binding = binding;
    m_process = binding->process;
    m_max_block = max_block;
    m_clock = 0;
    m_routine_changes = 0;
    m_events.clear();

    binding->dispatch(binding, OP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
    binding->dispatch(binding, OP_SET_BLOCK_SIZE, 0, max_block, nullptr, 0.0f);

    m_pins.clear();
    for (int32_t index = 0; index < kMaxPinDescriptions; ++index) {
        SEPinProperties record;
        std::memset(&record, 0, sizeof record);
        if (binding->dispatch(binding, OP_GET_PIN_PROPERTIES, index, 0, &record, 0.0f) == 0)
            break;
        PinDescription pin;
        pin.index = index;
        pin.name = Text(record.name);
        pin.direction = record.direction;
        pin.data_type = record.data_type;
        pin.has_default = record.default_text != nullptr;
        pin.default_text = Text(record.default_text);
        pin.has_extra = record.extra_text != nullptr;
        pin.extra_text = Text(record.extra_text);
        pin.flags = record.flags;
        pin.variable = record.variable;
        m_pins.push_back(pin);
    }

    // The instance is told one pin per description (HOST_TOTAL_PIN_COUNT).
    std::vector<uint32_t> flags;
    for (const PinDescription& pin : m_pins)
        flags.push_back(pin.flags);
    m_table = PinTable(flags, static_cast<int32_t>(m_pins.size()));
    for (size_t pin = m_table.size(); pin-- > 0;)
        m_pins[static_cast<size_t>(m_table[pin])].table_index = static_cast<int32_t>(pin);
    m_pin_status.assign(m_pins.size(), PIN_STATUS_IDLE);

    m_buffers.assign(m_pins.size(), {});
    for (const PinDescription& pin : m_pins) {
        if (!pin.IsAudio())
            continue;
        std::vector<float>& buffer = m_buffers[pin.index];
        buffer.assign(static_cast<size_t>(max_block), 0.0f);
        if (pin.variable != nullptr) {
            float* address = buffer.data();
            std::memcpy(pin.variable, &address, sizeof address);
        }
    }
    return true;
}

void HostedModule::Open() {
    if (m_binding != nullptr)
        m_binding->dispatch(m_binding, OP_OPEN, 0, 0, nullptr, 0.0f);
}

void HostedModule::Close() {
    if (m_binding == nullptr)
        return;
    SEModuleBinding* binding = m_binding;
    m_binding = nullptr;
    m_process = nullptr;
    binding->dispatch(binding, OP_CLOSE, 0, 0, nullptr, 0.0f);
}

int32_t HostedModule::FindPin(const std::string& name) const {
    for (const PinDescription& pin : m_pins)
        if (pin.name == name)
            return pin.index;
    return -1;
}

float* HostedModule::Buffer(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(m_buffers.size()) || m_buffers[index].empty())
        return nullptr;
    return m_buffers[index].data();
}

int32_t HostedModule::PinStatus(int32_t pin) const {
    if (pin < 0 || pin >= static_cast<int32_t>(m_pin_status.size()))
        return PIN_STATUS_IDLE;
    return m_pin_status[pin];
}

bool HostedModule::PostEvent(const ModuleEvent& event) {
    if (Ahead(event.time_stamp, m_clock) < 0)
        return false;
    // After every queued event with the same or an earlier stamp, so events
    // at one time arrive in the order they were posted.
    auto at =
        std::upper_bound(m_events.begin(), m_events.end(), event,
                         [this](const ModuleEvent& a, const ModuleEvent& b) {
                             return Ahead(a.time_stamp, m_clock) < Ahead(b.time_stamp, m_clock);
                         });
    m_events.insert(at, event);
    return true;
}

void HostedModule::DeliverDueEvents() {
    while (m_binding != nullptr && !m_events.empty() &&
           Ahead(m_events.front().time_stamp, m_clock) <= 0) {
        // The instance reads the record during the call only; a copy keeps
        // it valid while the queue changes.
        ModuleEvent event = m_events.front();
        m_events.erase(m_events.begin());
        m_binding->event(m_binding->object, &event);
    }
}

void HostedModule::RunRoutine(int32_t offset, int32_t frames) {
    if (frames <= 0 || m_binding == nullptr)
        return;
    m_process(m_binding->object, offset, frames);
    m_clock += static_cast<uint32_t>(frames);
}

void HostedModule::Process(int32_t frames) {
    frames = std::min(frames, m_max_block);
    int32_t done = 0;
    while (done < frames && m_binding != nullptr) {
        DeliverDueEvents();
        int32_t stretch = frames - done;
        if (!m_events.empty())
            stretch = std::min(stretch, Ahead(m_events.front().time_stamp, m_clock));
        RunRoutine(done, stretch);
        done += stretch;
    }
    DeliverDueEvents();
}

int32_t SE_CALL HostedModule::Callback(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float /*opt*/) {
    return static_cast<HostedModule*>(binding->host_handle)->Answer(opcode, index, value, ptr);
}

int32_t HostedModule::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    switch (opcode) {
    case HOST_SET_PIN_STATUS:
        if (index >= 0 && index < static_cast<int32_t>(m_pin_status.size()))
            m_pin_status[index] = value;
        (void)ptr; // the clock the status applies at; statuses take effect at once here
        return 0;
    case HOST_SAMPLE_CLOCK:
        return static_cast<int32_t>(m_clock);
    case HOST_PIN_BUFFER: {
        if (index < 0 || index >= static_cast<int32_t>(m_table.size()))
            return 0;
        float* buffer = Buffer(m_table[index]);
        uint32_t word = 0;
        std::memcpy(&word, &buffer, sizeof word);
        return static_cast<int32_t>(word);
    }
    case HOST_TOTAL_PIN_COUNT:
        return static_cast<int32_t>(m_pins.size());
    case HOST_PROCESS_ROUTINE_CHANGED:
        if (m_binding != nullptr) {
            m_process = m_binding->process;
            ++m_routine_changes;
        }
        return 0;
    default:
        return 0;
    }
}

#include "semodule_base.h"

#include "diagnostics.h"
#include "pin_table.h"
#include <cstring>
#include <new>

namespace {

// One record for the whole library: each OP_GET_ROUTINE_DESCRIPTOR rewrites it
// to describe the requesting instance.
RoutineDescriptor g_routine_descriptor = {0, 0, nullptr, 0};

// The text hosts know the check of KeepsPatchStoreRule (pin_properties.h) by,
// whatever the layout of the code.
const char* const kPatchStoreCheckText =
    "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & "
    "IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
    "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";

} // namespace

// ---------------------------------------------------------------- SEPin

void SEPin::Init(SEModule_base* owner, int32_t pin_index, int32_t type, void* var) {
    module = owner;
    index = pin_index;
    data_type = type;
    variable = var;
    status = PIN_STATUS_IDLE;
    if (variable != nullptr) {
        storage = 0;
        return;
    }
    // A pin described without a variable gets storage of its own, sized by its
    // data type; types that need none keep a null variable.
    switch (data_type) {
    case DT_STORAGE_16:
        std::memset(&storage, 0, 2);
        break;
    case DT_STORAGE_8:
        std::memset(&storage, 0, 1);
        break;
    case DT_AUDIO:
        storage = static_cast<uint32_t>(module->CallHost(HOST_PIN_BUFFER, index, 0, nullptr, 0.0f));
        break;
    case DT_STORAGE_32:
    case DT_STORAGE_32_ALT:
        storage = 0;
        break;
    default:
        return;
    }
    variable = &storage;
}

void SEPin::TransmitStatus(uint32_t clock, int32_t new_status) {
    if (module == nullptr)
        return;
    // The clock travels in the pointer-sized slot as an integer.
    module->CallHost(HOST_SET_PIN_STATUS, index, new_status,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(clock)), 0.0f);
}

void SEPin::OnStatusUpdate(int32_t new_status) {
    status = new_status;
    if (module != nullptr)
        module->OnPinStatusChange(this);
    if (new_status == PIN_STATUS_ONE_SHOT)
        status = PIN_STATUS_IDLE;
}

// ---------------------------------------------------------------- SEModule_base

SEModule_base::SEModule_base(HostCallback callback, void* host_handle)
    : m_host_callback(callback), m_host_sample_rate(44100.0f), m_host_block_size(1024),
      m_pins(nullptr), m_pin_count(0), m_fp_guard(nullptr) {
    std::memset(&m_binding, 0, sizeof m_binding);
    m_binding.magic = BINDING_MAGIC;
    m_process_routine = ProcessRoutine{&EmptyRoutine, 0, 0};
    m_binding.process = m_process_routine.entry;
    m_binding.event = &EventEntry;
    m_binding.dispatch = &DispatchEntry;
    m_binding.host_handle = host_handle;
    m_binding.object = this;
    m_binding.version = 1;
}

SEModule_base::~SEModule_base() {
    ReleasePins();
}

void SEModule_base::ReleasePins() {
    if (m_pins == nullptr)
        return;
    for (int32_t i = 0; i < m_pin_count; ++i)
        m_pins[i].~SEPin();
    ::operator delete[](m_pins);
    m_pins = nullptr;
    m_pin_count = 0;
}

void SEModule_base::OnPinStatusChange(SEPin*) {}
void SEModule_base::Close() {}
void SEModule_base::ReservedHook() {}
void SEModule_base::SetSampleRate(float rate) {
    m_host_sample_rate = rate;
}
void SEModule_base::SetBlockSize(int32_t size) {
    m_host_block_size = size;
}
float SEModule_base::SampleRate() {
    return m_host_sample_rate;
}
int32_t SEModule_base::BlockSize() {
    return m_host_block_size;
}
bool SEModule_base::DescribePin(int32_t, SEPinProperties*) {
    return false;
}
int32_t SEModule_base::ReservedQuery1() {
    return 0;
}
int32_t SEModule_base::ReservedQuery2() {
    return 0;
}
void SEModule_base::OnNotify() {}
void SEModule_base::OnNotifyIndex(int32_t) {}
void SEModule_base::OnTimedMessage(uint32_t, int32_t, int16_t) {}
void SEModule_base::OnMessage(int32_t, int32_t, void*) {}

int32_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    if (m_host_callback == nullptr)
        return 0;
    FpStateGuard* const guard = m_fp_guard;
    if (guard != nullptr)
        guard->Suspend();
    const int32_t answer = m_host_callback(&m_binding, opcode, index, value, ptr, opt);
    if (guard != nullptr)
        guard->Resume();
    return answer;
}

uint32_t SEModule_base::SampleClock() {
    return static_cast<uint32_t>(CallHost(HOST_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

SEPin* SEModule_base::GetPin(int32_t index) {
    if (!SE_CHECK(m_pins != 0))
        return nullptr;
    if (!SE_CHECK(index >= 0 && index < m_pin_count))
        return nullptr;
    return &m_pins[index];
}

// ---------------------------------------------------------------- entries

int32_t SE_CALL SEModule_base::DispatchEntry(SEModuleBinding* binding, int32_t opcode,
                                             int32_t index, int32_t value, void* ptr, float opt) {
    FpStateGuard guard;
    SEModule_base* const module = static_cast<SEModule_base*>(binding->object);
    if (opcode == OP_CLOSE) {
        // The object is gone when Dispatch returns; nothing may touch it after.
        module->m_fp_guard = &guard;
        return module->Dispatch(opcode, index, value, ptr, opt);
    }
    const GuardInUse in_use(module, &guard);
    return module->Dispatch(opcode, index, value, ptr, opt);
}

void SE_CALL SEModule_base::EventEntry(void* object, ModuleEvent* event) {
    FpStateGuard guard;
    SEModule_base* const module = static_cast<SEModule_base*>(object);
    const GuardInUse in_use(module, &guard);
    module->HandleEvent(event);
}

void SE_CALL SEModule_base::EmptyRoutine(void*, int32_t, int32_t) {
    // Computes nothing, but is an entry like any other.
    FpStateGuard guard;
}

// ---------------------------------------------------------------- dispatcher

int32_t SEModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    switch (static_cast<uint32_t>(opcode)) {
    case OP_OPEN:
        Open();
        return 0;
    case OP_CLOSE:
        Close();
        delete this;
        return 1;
    case OP_SET_SAMPLE_RATE:
        SetSampleRate(opt);
        return 0;
    case OP_SET_BLOCK_SIZE:
        SetBlockSize(value);
        return 0;
    case OP_GET_PIN_PROPERTIES: {
        SEPinProperties* const record = static_cast<SEPinProperties*>(ptr);
        const int32_t result = DescribePin(index, record) ? 1 : 0;
        // The host's record may carry fields the module leaves unwritten; the
        // rule applies to the record as it now stands, whoever wrote it.
        SE_CHECK_TEXT(KeepsPatchStoreRule(*record), kPatchStoreCheckText);
        return result;
    }
    case OP_FORBIDDEN_7:
    case OP_FORBIDDEN_10:
        // A breach of the host contract.
        SE_CHECK(false);
        return 0;
    case OP_NOTIFY:
        OnNotify();
        if (index > 0)
            OnNotifyIndex(index);
        return 0;
    case OP_MESSAGE:
        OnMessage(value, index, ptr);
        return 0;
    case OP_GET_ROUTINE_DESCRIPTOR:
        g_routine_descriptor.one = 1;
        g_routine_descriptor.routine_size = sizeof(ProcessRoutine);
        g_routine_descriptor.routine = &m_process_routine;
        g_routine_descriptor.zero = 0;
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(&g_routine_descriptor));
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- pins

bool SEModule_base::RequestDescription(int32_t index, SEPinProperties* properties) {
    std::memset(properties, 0, sizeof *properties);
    return DescribePin(index, properties);
}

void SEModule_base::Open() {
    const int32_t n = CallHost(HOST_TOTAL_PIN_COUNT, 0, 0, nullptr, 0.0f);

    // A repeated open starts from a fresh table: keeping the old one would
    // leak it, or leave pins bound for a pin count the host no longer reports.
    ReleasePins();
    if (n > 0) {
        // Raw storage so that a failed or oversized request yields null
        // instead of throwing into the host.
        const size_t count = static_cast<size_t>(n);
        if (count <= SIZE_MAX / sizeof(SEPin)) {
            void* memory = ::operator new[](count * sizeof(SEPin), std::nothrow);
            if (memory != nullptr) {
                m_pins = static_cast<SEPin*>(memory);
                for (size_t i = 0; i < count; ++i)
                    new (&m_pins[i]) SEPin();
                m_pin_count = n;
            }
        }
    }
    const int32_t pin_count = m_pin_count;

    SEPinProperties properties;
    int32_t i = 0;
    int32_t j = 0;
    for (;; ++j) {
        if (!RequestDescription(j, &properties) || i >= pin_count)
            break;
        if (GetsPin(properties.flags)) {
            m_pins[i].Init(this, i, properties.data_type, properties.variable);
            ++i;
        }
    }

    RequestDescription(j - 1, &properties);
    if (TakesRemainingPins(properties.flags)) {
        for (; i < pin_count; ++i)
            m_pins[i].Init(this, i, properties.data_type, nullptr);
    }
}

// ---------------------------------------------------------------- events

void SEModule_base::HandleEvent(ModuleEvent* e) {
    // Every event costs one clock request, whatever its type.
    SE_CHECK(e->time_stamp == SampleClock());

    switch (e->type) {
    case EVENT_PIN_STATUS:
        if (SEPin* pin = GetPin(static_cast<int32_t>(e->payload)))
            pin->OnStatusUpdate(e->value1);
        break;
    case EVENT_TIMED_MESSAGE:
        OnTimedMessage(e->time_stamp, e->value1, static_cast<int16_t>(e->value2 & 0xFFFF));
        break;
    case EVENT_RUN_ROUTINE:
        reinterpret_cast<RunRoutineFn>(static_cast<uintptr_t>(e->payload))(this);
        break;
    default:
        break;
    }
}

void SEModule_base::SetProcessRoutine(ProcessRoutine routine) {
    if (routine.entry == m_process_routine.entry && routine.adjust1 == m_process_routine.adjust1 &&
        routine.adjust2 == m_process_routine.adjust2)
        return;
    m_process_routine = routine;
    m_binding.process = routine.entry;
    CallHost(HOST_PROCESS_ROUTINE_CHANGED, 0, 0, nullptr, 0.0f);
}

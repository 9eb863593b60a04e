// The per-instance record the host holds, and the routine record behind its
// process entry.
//
// Who calls: the host calls the three entries; makeModule hands it the
// binding's address. Ownership: the record is embedded in the module object
// and dies with it at OP_CLOSE; the host must not touch it afterwards.
#pragma once

#include "host_callback.h"
#include "se_platform.h"

class SEModule_base;
struct ModuleEvent;

constexpr uint32_t BINDING_MAGIC = 0x5345507B; // bytes 7B 50 45 53

// dispatch: called with the binding's address. Forwards to Dispatch.
typedef int32_t(SE_CALL* DispatchFn)(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                     int32_t value, void* ptr, float opt);
// process: called with the binding's `object`, once per block. buffer_offset
// and sample_frames count samples and apply to every pin buffer alike.
typedef void(SE_CALL* ProcessFn)(void* object, int32_t buffer_offset, int32_t sample_frames);
// event: called with the binding's `object` and a host-owned event record.
typedef void(SE_CALL* EventFn)(void* object, ModuleEvent* event);

struct SEModuleBinding {
    uint32_t magic;        // BINDING_MAGIC
    int32_t version;       // 1
    void* host_handle;     // the host's value from makeModule; never read here
    void* object;          // the SEModule_base embedding this record
    uint32_t reserved1;    // 0
    DispatchFn dispatch;   // DispatchEntry
    ProcessFn process;     // always == m_process_routine.entry
    EventFn event;         // EventEntry
    uint32_t reserved2[4]; // 0
};

static_assert(sizeof(SEModuleBinding) == 48, "SEModuleBinding is 48 bytes");
static_assert(offsetof(SEModuleBinding, magic) == 0, "");
static_assert(offsetof(SEModuleBinding, version) == 4, "");
static_assert(offsetof(SEModuleBinding, host_handle) == 8, "");
static_assert(offsetof(SEModuleBinding, object) == 12, "");
static_assert(offsetof(SEModuleBinding, reserved1) == 16, "");
static_assert(offsetof(SEModuleBinding, dispatch) == 20, "");
static_assert(offsetof(SEModuleBinding, process) == 24, "");
static_assert(offsetof(SEModuleBinding, event) == 28, "");
static_assert(offsetof(SEModuleBinding, reserved2) == 32, "");

// Names a signal routine. The adjustment words are compared and stored with
// the entry but used in no call; every routine of this library has them 0.
// The host may read an instance's live record through the routine descriptor.
struct ProcessRoutine {
    ProcessFn entry;
    uint32_t adjust1;
    uint32_t adjust2;
};

static_assert(sizeof(ProcessRoutine) == 12, "ProcessRoutine is 12 bytes");
static_assert(offsetof(ProcessRoutine, entry) == 0, "");
static_assert(offsetof(ProcessRoutine, adjust1) == 4, "");
static_assert(offsetof(ProcessRoutine, adjust2) == 8, "");

// Written by OP_GET_ROUTINE_DESCRIPTOR. One record for the whole library,
// shared by all instances: each request rewrites it, so the host reads it
// before it sends the next request.
struct RoutineDescriptor {
    uint32_t one;            // 1
    uint32_t routine_size;   // sizeof(ProcessRoutine)
    ProcessRoutine* routine; // the requesting instance's live m_process_routine
    uint32_t zero;           // 0
};

static_assert(sizeof(RoutineDescriptor) == 16, "RoutineDescriptor is 16 bytes");
static_assert(offsetof(RoutineDescriptor, one) == 0, "");
static_assert(offsetof(RoutineDescriptor, routine_size) == 4, "");
static_assert(offsetof(RoutineDescriptor, routine) == 8, "");
static_assert(offsetof(RoutineDescriptor, zero) == 12, "");

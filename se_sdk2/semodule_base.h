// The framework every module type derives from: one object per instance,
// bound to the host through its embedded SEModuleBinding.
//
// Life of an instance: makeModule constructs it (no host call); the host may
// set sample rate and block size and read pin descriptions; OP_OPEN runs Open
// (pin table, module start-up); the host calls the process entry per block
// and the event entry between blocks; OP_CLOSE runs Close and deletes it.
// One call at a time per instance, on the host's thread; nothing is locked.
#pragma once

#include "dispatch_opcodes.h"
#include "fp_state_guard.h"
#include "host_callback.h"
#include "module_binding.h"
#include "module_event.h"
#include "pin_properties.h"
#include "se_platform.h"

class SEModule_base;

// One entry of an instance's pin table. Built by Open, owned by the module
// object, destroyed with it.
class SEPin {
public:
    // An unbound pin: no module, no variable, index -1. Open builds the whole
    // table first and binds pins afterwards; a pin no description reaches
    // stays like this, and the host may still address it.
    SEPin()
        : variable(nullptr), module(nullptr), index(-1), status(PIN_STATUS_IDLE), data_type(-1),
          storage(0) {}
    virtual ~SEPin() {}

    void Init(SEModule_base* module, int32_t index, int32_t data_type, void* variable);
    // Reports a status on this pin to the host; the pin's own status is
    // unchanged. An unbound pin has no module to report through: nothing is sent.
    void TransmitStatus(uint32_t clock, int32_t status);
    // A status delivered by the host: stored, shown to the module's hook, and a
    // one-shot falls back to idle once the hook has returned. An unbound pin
    // keeps the status but has no module whose hook could see it.
    void OnStatusUpdate(int32_t status);

    void* Variable() const { return variable; }
    SEModule_base* Module() const { return module; }
    int32_t Index() const { return index; }
    int32_t Status() const { return status; }
    int32_t DataType() const { return data_type; }
    uint32_t Storage() const { return storage; }

private:
    void* variable;        // module variable, the pin's own storage, or null
    SEModule_base* module; // owner
    int32_t index;         // position in the table: the host's pin number
    int32_t status;        // last status the host delivered
    int32_t data_type;
    uint32_t storage; // used when the description names no variable
};

class SEModule_base {
public:
    // Fills the binding and installs the empty routine. Calls nothing outside
    // the object; in particular not the host.
    SEModule_base(HostCallback callback, void* host_handle);
    // Releases the pin table. No host call, no Close.
    virtual ~SEModule_base();

    // Virtual operations, in slot order. A module type changes behaviour only
    // by overriding these; the defaults do nothing or answer 0.
    virtual void OnPinStatusChange(SEPin* pin);
    virtual void HandleEvent(ModuleEvent* e);
    virtual int32_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    virtual void Open();
    virtual void Close();
    virtual void ReservedHook();
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int32_t size);
    virtual float SampleRate();
    virtual int32_t BlockSize();
    // Fills `properties` for description `index` and answers true, or answers
    // false and writes nothing for an index the module does not describe.
    virtual bool DescribePin(int32_t index, SEPinProperties* properties);
    virtual int32_t ReservedQuery1();
    virtual int32_t ReservedQuery2();
    virtual void OnNotify();
    virtual void OnNotifyIndex(int32_t index);
    virtual void OnTimedMessage(uint32_t clock, int32_t value1, int16_t value2);
    virtual void OnMessage(int32_t value, int32_t index, void* ptr);

    // The only way to reach the host: 0 without a callback, else the
    // callback's answer, called with the binding's address. Inside an entry
    // the host's code runs in the host's own floating-point state.
    int32_t CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    uint32_t SampleClock();
    // The pin at `index`, or null (with a contract diagnostic) when there is
    // no table or the index lies outside it.
    SEPin* GetPin(int32_t index);
    int32_t PinCount() const { return m_pin_count; }
    // Installs a routine; the host hears of it only when the record changed,
    // and only after the binding's process entry was updated. Routines made
    // by MakeRoutine run under the floating-point state guard like every
    // other entry; a hand-made record's entry runs in whatever state the host
    // left.
    void SetProcessRoutine(ProcessRoutine routine);

    SEModuleBinding* Binding() { return &m_binding; }
    const ProcessRoutine& CurrentRoutine() const { return m_process_routine; }

    // Entries the host reaches through the binding. Each holds an
    // FpStateGuard for the whole call.
    static int32_t SE_CALL DispatchEntry(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt);
    static void SE_CALL EventEntry(void* object, ModuleEvent* event);
    static void SE_CALL EmptyRoutine(void* object, int32_t buffer_offset, int32_t sample_frames);

    // The process entry for a member routine `Fn` of module type `M`: the
    // host passes the binding's `object`, which is the SEModule_base.
    template <class M, void (M::*Fn)(int32_t, int32_t)>
    static void SE_CALL ProcessThunk(void* object, int32_t buffer_offset, int32_t sample_frames) {
        FpStateGuard guard;
        SEModule_base* const base = static_cast<SEModule_base*>(object);
        const GuardInUse in_use(base, &guard);
        (static_cast<M*>(base)->*Fn)(buffer_offset, sample_frames);
    }
    template <class M, void (M::*Fn)(int32_t, int32_t)> static ProcessRoutine MakeRoutine() {
        return ProcessRoutine{&ProcessThunk<M, Fn>, 0, 0};
    }

    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

protected:
    HostCallback m_host_callback;
    SEModuleBinding m_binding;
    float m_host_sample_rate;
    int32_t m_host_block_size;
    SEPin* m_pins;
    ProcessRoutine m_process_routine;
    int32_t m_pin_count; // entries in m_pins; bounds every pin lookup

private:
    // Names the guard of the entry now running on this instance, for
    // CallHost; an entry nested inside a host call puts the outer one back.
    class GuardInUse {
    public:
        GuardInUse(SEModule_base* module, FpStateGuard* guard)
            : m_module(module), m_outer(module->m_fp_guard) {
            module->m_fp_guard = guard;
        }
        ~GuardInUse() { m_module->m_fp_guard = m_outer; }
        GuardInUse(const GuardInUse&) = delete;
        GuardInUse& operator=(const GuardInUse&) = delete;

    private:
        SEModule_base* m_module;
        FpStateGuard* m_outer;
    };

    FpStateGuard* m_fp_guard; // the running entry's guard; null between calls

    bool RequestDescription(int32_t index, SEPinProperties* properties);
    void ReleasePins();
};

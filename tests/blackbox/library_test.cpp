// The built module binary, loaded and driven exactly as a host does.
#include "binary_image.h"
#include "library_loader.h"
#include "recording_host.h"
#include "semodule_base.h" // opcode and record definitions only; nothing is linked
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class Library : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_library = new ModuleLibrary;
        ASSERT_TRUE(s_library->Load(MODULE_PATH, &error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_library;
        s_library = nullptr;
    }

    SEModuleBinding* Make(RecordingHost* host) {
        return s_library->makeModule(0, 1, &RecordingHost::Callback, host);
    }
    static int32_t Dispatch(SEModuleBinding* b, int32_t op, int32_t index = 0, int32_t value = 0,
                            void* ptr = nullptr, float opt = 0.0f) {
        return b->dispatch(b, op, index, value, ptr, opt);
    }

    static ModuleLibrary* s_library;
};

ModuleLibrary* Library::s_library = nullptr;

TEST_F(Library, CatalogueTextsByteForByte) {
    ModuleProperties props;
    std::memset(&props, 0xA5, sizeof props);
    EXPECT_EQ(s_library->getModuleProperties(0, &props), 1);
    EXPECT_EQ(props.interface_version, 2230);
    EXPECT_EQ(std::string(props.name), "Velm");
    EXPECT_EQ(std::string(props.id), "qz Velm");
    const char about[] =
        "Velm by Quorvel\n01/21/09\n\nmass-spring resonator, internally limited at |2|\n\n";
    EXPECT_EQ(0, std::memcmp(props.about, about, sizeof about)) << "including the zero byte";
    EXPECT_EQ(props.host_words[0], 0xA5A5A5A5u);
    EXPECT_EQ(props.host_words[1], 0xA5A5A5A5u);

    ModuleProperties again;
    EXPECT_EQ(s_library->getModuleProperties(0, &again), 1);
    EXPECT_EQ(again.name, props.name);
    EXPECT_EQ(again.id, props.id);
    EXPECT_EQ(again.about, props.about);
}

TEST_F(Library, CatalogueMissesLeaveTheRecordButSetTheVersion) {
    for (int32_t index : {1, -1, 2, INT32_MAX, INT32_MIN}) {
        unsigned char record[24];
        std::memset(record, 0x3C, sizeof record);
        EXPECT_EQ(
            s_library->getModuleProperties(index, reinterpret_cast<ModuleProperties*>(record)), 0);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(record[i], 0x3C) << "byte " << i << " index " << index;
        int32_t version;
        std::memcpy(&version, record + 20, 4);
        EXPECT_EQ(version, 2230);
    }
}

TEST_F(Library, FactoryRefusalsMakeNothingAndCallNothing) {
    RecordingHost host;
    const int32_t refusals[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}, {5, 7}};
    for (const auto& r : refusals)
        EXPECT_EQ(s_library->makeModule(r[0], r[1], &RecordingHost::Callback, &host), nullptr);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Library, BindingAfterConstruction) {
    RecordingHost host;
    SEModuleBinding* b = Make(&host);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(host.calls.empty()) << "makeModule calls no host service";
    uint32_t words[12];
    std::memcpy(words, b, sizeof words);
    EXPECT_EQ(words[0], 0x5345507Bu);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&host)));
    EXPECT_NE(words[3], 0u);
    EXPECT_NE(words[3], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)))
        << "object and binding are different addresses";
    EXPECT_EQ(words[4], 0u);
    EXPECT_NE(words[5], 0u);
    EXPECT_NE(words[6], 0u);
    EXPECT_NE(words[7], 0u);
    for (int i = 8; i < 12; ++i)
        EXPECT_EQ(words[i], 0u);
    // The empty routine before open leaves every buffer alone.
    b->process(b->object, 0, 64);
    EXPECT_EQ(Dispatch(b, OP_CLOSE), 1);
    EXPECT_TRUE(host.calls.empty()) << "closing an unopened instance calls nothing";
}

TEST_F(Library, CallbackReceivesTheBindingAddress) {
    RecordingHost host;
    SEModuleBinding* b = Make(&host);
    Dispatch(b, OP_OPEN);
    ASSERT_FALSE(host.calls.empty());
    for (const HostCall& call : host.calls) {
        EXPECT_EQ(call.binding, b);
        EXPECT_EQ(call.opt, 0.0f);
    }
    // Dispatch through the binding and the event entry through `object`
    // reach one and the same instance: the event's clock request names b.
    host.Clear();
    ModuleEvent e{0, 1, 0, 0, 0};
    b->event(b->object, &e);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].binding, b);
    Dispatch(b, OP_CLOSE);
}

TEST_F(Library, InstanceWithoutCallbackWorks) {
    SEModuleBinding* b = s_library->makeModule(0, 1, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    Dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    Dispatch(b, OP_OPEN); // no pins: a contract diagnostic, then on
    EXPECT_EQ(Dispatch(b, OP_CLOSE), 1);
}

TEST_F(Library, OpcodesWithoutActionCallNothing) {
    RecordingHost host;
    SEModuleBinding* b = Make(&host);
    for (int32_t op : {4, 5, 9, 11, 14, -1})
        EXPECT_EQ(Dispatch(b, op, 1, 2, nullptr, 3.0f), 0) << op;
    EXPECT_TRUE(host.calls.empty());
    Dispatch(b, OP_CLOSE);
}

TEST_F(Library, RoutineDescriptorIsSharedAcrossInstances) {
    RecordingHost host;
    SEModuleBinding* a = Make(&host);
    SEModuleBinding* b = Make(&host);
    const int32_t da = Dispatch(a, OP_GET_ROUTINE_DESCRIPTOR);
    const auto* d = reinterpret_cast<const RoutineDescriptor*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(da)));
    EXPECT_EQ(d->one, 1u);
    EXPECT_EQ(d->routine_size, 12u);
    EXPECT_EQ(d->zero, 0u);
    EXPECT_EQ(d->routine->entry, a->process);
    const ProcessRoutine* routine_a = d->routine;
    EXPECT_EQ(Dispatch(b, OP_GET_ROUTINE_DESCRIPTOR), da);
    EXPECT_NE(d->routine, routine_a);
    // The descriptor points at b's live record: opening b shows its new routine.
    Dispatch(b, OP_OPEN);
    EXPECT_EQ(d->routine->entry, b->process);
    EXPECT_NE(d->routine->entry, a->process);
    EXPECT_EQ(d->routine->adjust1, 0u);
    EXPECT_EQ(d->routine->adjust2, 0u);
    Dispatch(a, OP_CLOSE);
    Dispatch(b, OP_CLOSE);
}

// ---------------------------------------------------------------- pins and open

TEST_F(Library, PinDescriptionsKeepTheHostsOtherFields) {
    RecordingHost host;
    SEModuleBinding* b = Make(&host);
    const char* marker = "host";
    const struct {
        const char* name;
        int32_t direction;
        const char* default_text; // null: must stay the host's
        const char* extra_text;
    } expected[] = {{"in", DR_IN, "0", nullptr},
                    {"k", DR_IN, "5", nullptr},
                    {"disp", DR_IN, "0.5", "1,0.001,1,0.001"},
                    {"out", DR_OUT, nullptr, nullptr}};
    std::set<void*> variables;
    for (int32_t pin = 0; pin < 4; ++pin) {
        SEPinProperties p;
        p.variable = nullptr;
        p.direction = 99;
        p.data_type = 99;
        p.name = marker;
        p.default_text = marker;
        p.extra_text = marker;
        p.flags = 0x12345678 & ~IO_PATCH_STORE;
        p.reserved = 0xCAFEF00D;
        EXPECT_EQ(Dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p), 1);
        EXPECT_EQ(std::string(p.name), expected[pin].name);
        EXPECT_EQ(p.direction, expected[pin].direction);
        EXPECT_EQ(p.data_type, DT_AUDIO);
        EXPECT_NE(p.variable, nullptr);
        variables.insert(p.variable);
        if (expected[pin].default_text)
            EXPECT_EQ(std::string(p.default_text), expected[pin].default_text);
        else
            EXPECT_EQ(p.default_text, marker);
        if (expected[pin].extra_text)
            EXPECT_EQ(std::string(p.extra_text), expected[pin].extra_text);
        else
            EXPECT_EQ(p.extra_text, marker);
        EXPECT_EQ(p.flags, 0x12345678u & ~IO_PATCH_STORE);
        EXPECT_EQ(p.reserved, 0xCAFEF00Du);
    }
    EXPECT_EQ(variables.size(), 4u);
    for (int32_t index : {4, -1, 100, INT32_MIN}) {
        SEPinProperties p;
        std::memset(&p, 0x77, sizeof p);
        SEPinProperties before = p;
        EXPECT_EQ(Dispatch(b, OP_GET_PIN_PROPERTIES, index, 0, &p), 0);
        EXPECT_EQ(0, std::memcmp(&p, &before, sizeof p));
    }
    EXPECT_TRUE(host.calls.empty());
    Dispatch(b, OP_CLOSE);
}

TEST_F(Library, OpenSequenceFirstAndSecond) {
    RecordingHost host;
    host.clock = 4096;
    SEModuleBinding* b = Make(&host);
    const ProcessFn empty = b->process;
    EXPECT_EQ(Dispatch(b, OP_OPEN), 0);
    EXPECT_EQ(host.Opcodes(),
              (std::vector<int32_t>{HOST_TOTAL_PIN_COUNT, HOST_PROCESS_ROUTINE_CHANGED,
                                    HOST_SAMPLE_CLOCK, HOST_SET_PIN_STATUS}));
    EXPECT_NE(b->process, empty);
    EXPECT_EQ(host.calls[1].process_at_call, b->process);
    EXPECT_EQ(host.calls[3].index, 3);
    EXPECT_EQ(host.calls[3].value, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host.calls[3].ptr), 4096u);
    host.Clear();
    EXPECT_EQ(Dispatch(b, OP_OPEN), 0);
    EXPECT_EQ(host.Opcodes(),
              (std::vector<int32_t>{HOST_TOTAL_PIN_COUNT, HOST_SAMPLE_CLOCK, HOST_SET_PIN_STATUS}));
    Dispatch(b, OP_CLOSE);
}

// One instance wired to buffers through its pin variables.
struct Wired {
    RecordingHost host;
    SEModuleBinding* b = nullptr;
    std::vector<float> in, k, disp, out;

    Wired(ModuleLibrary& lib, size_t n) : in(n, 0.5f), k(n, 0.5f), disp(n, 1.0f), out(n, 0.0f) {
        b = lib.makeModule(0, 1, &RecordingHost::Callback, &host);
        float* buffers[] = {in.data(), k.data(), disp.data(), out.data()};
        for (int32_t pin = 0; pin < 4; ++pin) {
            SEPinProperties p{};
            b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f);
            *static_cast<float**>(p.variable) = buffers[pin];
        }
        b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
    }
    ~Wired() { b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f); }
};

TEST_F(Library, InstancesAreIndependent) {
    Wired a(*s_library, 1000), b(*s_library, 1000), reference(*s_library, 1000);
    for (size_t i = 0; i < 1000; ++i)
        b.k[i] = 0.7f;
    // Interleave a and b block by block; a must match a lone reference.
    for (int pos = 0; pos < 1000; pos += 100) {
        a.b->process(a.b->object, pos, 100);
        b.b->process(b.b->object, pos, 100);
    }
    reference.b->process(reference.b->object, 0, 1000);
    EXPECT_EQ(a.out, reference.out);
    EXPECT_NE(a.out, b.out);
    EXPECT_EQ(a.out[0], 0.5f * FromBits(0x3B808A8Du));
}

TEST_F(Library, ClosingOneInstanceLeavesTheOtherWorking) {
    auto* first = new Wired(*s_library, 64);
    Wired second(*s_library, 64);
    delete first;
    second.b->process(second.b->object, 0, 64);
    EXPECT_GT(second.out[63], 0.0f);
}

// Every name the built binary exports, read from the file as a host sees it.
std::set<std::string> ExportedNames(const std::string& path) {
    BinaryImage image;
    std::string error;
    EXPECT_TRUE(ReadBinaryImage(path, &image, &error)) << error;
    const std::vector<std::string> names = image.ExportNames();
    return std::set<std::string>(names.begin(), names.end());
}

TEST_F(Library, ExportsExactlyTheTwoEntryPoints) {
    EXPECT_EQ(ExportedNames(MODULE_PATH),
              (std::set<std::string>{"getModuleProperties", "makeModule"}));
}

} // namespace

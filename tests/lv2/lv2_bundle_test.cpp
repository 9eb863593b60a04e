// The bundle velm.lv2 as an LV2 host sees it, through lilv: its description
// against the resonator's own (the pin table), and the plug-ins' behaviour
// against the core they are built from and the golden render.
#include "display_units.h"
#include "golden_scenarios.h"
#include "lv2_plugin.h"
#include "resonator_core.h"
#include "velm_description.h"
#include "velm_lv2.h"

#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using velm_lv2::Controls;

class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(bundle.Load(VELM_LV2_BUNDLE, &error)) << error;
    }
    // A node's text (or "" for none), freeing the node.
    static std::string Take(LilvNode* node) {
        std::string text = node != nullptr ? lilv_node_as_string(node) : "";
        lilv_node_free(node);
        return text;
    }
    std::string PortText(const LilvPlugin* plugin, const LilvPort* port, const char* uri) {
        LilvNode* predicate = lilv_new_uri(bundle.World(), uri);
        LilvNodes* values = lilv_port_get_value(plugin, port, predicate);
        lilv_node_free(predicate);
        std::string text;
        if (values != nullptr && lilv_nodes_size(values) == 1)
            text = lilv_node_as_string(lilv_nodes_get_first(values));
        lilv_nodes_free(values);
        return text;
    }
    bool PortIs(const LilvPlugin* plugin, const LilvPort* port, const char* class_uri) {
        LilvNode* c = lilv_new_uri(bundle.World(), class_uri);
        const bool is = lilv_port_is_a(plugin, port, c);
        lilv_node_free(c);
        return is;
    }
    Lv2Bundle bundle;
};

// ------------------------------------------------------------ description

TEST_F(Bundle, HoldsExactlyThePlugins) {
    const LilvPlugins* all = lilv_world_get_all_plugins(bundle.World());
    EXPECT_EQ(lilv_plugins_size(all), velm_lv2::kPluginCount);
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        const LilvPlugin* plugin = bundle.Plugin(p.uri);
        ASSERT_NE(plugin, nullptr) << p.uri;
        EXPECT_TRUE(lilv_plugin_verify(plugin)) << p.uri;
        EXPECT_EQ(Take(lilv_plugin_get_name(plugin)), p.name);
        EXPECT_EQ(Take(lilv_plugin_get_author_name(plugin)), velm::kMaker);
        const std::string binary = lilv_node_as_uri(lilv_plugin_get_library_uri(plugin));
        EXPECT_NE(binary.find("/velm.so"), std::string::npos) << binary;
    }
}

// Every port is the pin of the same index: name and symbol, direction,
// kind, default, range and comment, in display units on a control port and
// in signal units (a tenth) on a CV port and on Velm Audio's audio inputs.
TEST_F(Bundle, PortsFollowThePinTable) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        SCOPED_TRACE(p.uri);
        const LilvPlugin* plugin = bundle.Plugin(p.uri);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(lilv_plugin_get_num_ports(plugin), static_cast<uint32_t>(velm::PIN_COUNT));
        std::vector<float> minimum(velm::PIN_COUNT), maximum(velm::PIN_COUNT),
            fallback(velm::PIN_COUNT);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), fallback.data());
        for (int32_t i = 0; i < velm::PIN_COUNT; ++i) {
            const velm::PinEntry& pin = velm::kPins[i];
            SCOPED_TRACE(pin.name);
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, static_cast<uint32_t>(i));
            ASSERT_NE(port, nullptr);
            EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), pin.name);
            EXPECT_EQ(Take(lilv_port_get_name(plugin, port)), pin.name);
            const bool output = pin.role == velm::PinRole::kAudioOut;
            EXPECT_EQ(PortIs(plugin, port, LV2_CORE__OutputPort), output);
            EXPECT_EQ(PortIs(plugin, port, LV2_CORE__InputPort), !output);
            const std::string comment = PortText(plugin, port, LILV_NS_RDFS "comment");
            EXPECT_EQ(comment.compare(0, std::strlen(pin.comment), pin.comment), 0) << comment;
            if (pin.role != velm::PinRole::kControl) {
                EXPECT_TRUE(PortIs(plugin, port, LV2_CORE__AudioPort));
                continue;
            }
            const bool signal = velm_lv2::TakesSignals(p.controls);
            EXPECT_EQ(PortIs(plugin, port, LV2_CORE__CVPort), p.controls == Controls::kSignal);
            EXPECT_EQ(PortIs(plugin, port, LV2_CORE__AudioPort),
                      p.controls == Controls::kAudioSignal);
            EXPECT_EQ(PortIs(plugin, port, LV2_CORE__ControlPort), !signal);
            const double display_default = std::strtod(pin.default_text, nullptr);
            auto expected = [signal](double display) {
                return signal ? DisplayToSample(display) : static_cast<float>(display);
            };
            EXPECT_EQ(fallback[i], expected(display_default));
            EXPECT_EQ(minimum[i], expected(pin.minimum));
            EXPECT_EQ(maximum[i], expected(pin.maximum));
        }
    }
}

TEST_F(Bundle, PluginCommentsCarryTheSummary) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        const LilvPlugin* plugin = bundle.Plugin(p.uri);
        ASSERT_NE(plugin, nullptr);
        LilvNode* predicate = lilv_new_uri(bundle.World(), LILV_NS_RDFS "comment");
        LilvNodes* comments = lilv_plugin_get_value(plugin, predicate);
        lilv_node_free(predicate);
        ASSERT_NE(comments, nullptr);
        const std::string comment = lilv_node_as_string(lilv_nodes_get_first(comments));
        lilv_nodes_free(comments);
        EXPECT_EQ(comment.find(velm::kSummary), 0u) << comment;
        EXPECT_NE(comment.find(p.comment), std::string::npos) << comment;
    }
}

// ------------------------------------------------------------ behaviour

const velm_lv2::Plugin& PluginOf(Controls controls) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (p.controls == controls)
            return p;
    return velm_lv2::kPlugins[0];
}

// A test signal on a grid of 2^-20: impulses, a square and a ramp.
std::vector<float> Input(size_t n) {
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i) {
        int32_t m = (i % 997 == 0 ? 900000 : 0) + ((i / 150) % 2 ? -200000 : 200000) +
                    static_cast<int32_t>(i % 400) * 100;
        in[i] = static_cast<float>(m) * 0x1p-20f;
    }
    return in;
}

// The plug-ins whose "k" and "disp" take signals: Velm CV and Velm Audio.
std::vector<std::string> SignalPlugins() {
    std::vector<std::string> uris;
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (velm_lv2::TakesSignals(p.controls))
            uris.emplace_back(p.uri);
    return uris;
}

// The same golden render as the module library's, through Velm CV and Velm
// Audio: they carry the library's bits (also where no 32-bit program runs).
TEST_F(Bundle, SignalPluginsRenderTheGoldenHash) {
    const std::vector<std::string> uris = SignalPlugins();
    ASSERT_EQ(uris.size(), 2u);
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri);
        const uint64_t hash =
            golden::HashRenders([&](const golden::Scenario& sc, std::vector<float>& in,
                                    std::vector<float>& k, std::vector<float>& disp,
                                    std::vector<float>& out, const std::vector<int32_t>& blocks) {
                std::string error;
                const bool ok =
                    RenderCv(bundle, uri, sc.sample_rate, in, k, disp, blocks, &out, &error);
                EXPECT_TRUE(ok) << error;
                return ok;
            });
        EXPECT_EQ(hash, golden::kExpectedHash) << std::hex << hash;
    }
}

// Velm CV and Velm Audio fed the same signals give the core's bits for the
// whole run at every block split: single samples, the check interval and its
// neighbours, the plug-in's held buffer and its neighbours, empty calls
// among odd lengths, and the whole run as one call.
TEST_F(Bundle, SignalPluginsGiveTheCoreBitsAtEveryBlockSplit) {
    const size_t n = 5000;
    const std::vector<float> in = Input(n);
    std::vector<float> k(n), disp(n);
    for (size_t i = 0; i < n; ++i) {
        k[i] = 0.35f + static_cast<float>((i / 97) % 40) * 0x1p-7f;
        disp[i] = i < 2500 ? 0.99f : 0.9995f - static_cast<float>(i % 300) * 0x1p-14f;
    }
    struct Split {
        const char* name;
        std::vector<int32_t> pattern; // repeated up to n, the last block cut short
    };
    const Split splits[] = {{"1", {1}},
                            {"12", {12}},
                            {"13", {13}},
                            {"14", {14}},
                            {"255", {255}},
                            {"256", {256}},
                            {"257", {257}},
                            {"1024", {1024}},
                            {"odd with empty calls", {1, 0, 13, 700, 0, 3, 256, 1999}},
                            {"whole", {static_cast<int32_t>(n)}}};
    for (double rate : {44100.0, 96000.0}) {
        ResonatorState state;
        resonator::Reset(state, static_cast<float>(rate));
        std::vector<float> expected(n);
        resonator::Run(state, in.data(), k.data(), disp.data(), expected.data(),
                       static_cast<int32_t>(n));
        for (const std::string& uri : SignalPlugins()) {
            for (const Split& split : splits) {
                SCOPED_TRACE(uri + " at " + std::to_string(rate) + " Hz, blocks of " + split.name);
                std::vector<int32_t> blocks;
                size_t total = 0;
                for (size_t i = 0; total < n; ++i) {
                    const auto b = static_cast<size_t>(split.pattern[i % split.pattern.size()]);
                    blocks.push_back(static_cast<int32_t>(std::min(b, n - total)));
                    total += blocks.back();
                }
                std::vector<float> out;
                std::string error;
                ASSERT_TRUE(RenderCv(bundle, uri, rate, in, k, disp, blocks, &out, &error))
                    << error;
                EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), n * sizeof(float)));
            }
        }
    }
}

// Hosts leave their thread in other floating-point states: flush-to-zero
// and denormals-are-zero (audio hosts), other rounding modes, unmasked
// exceptions, a 24-bit x87 unit (host_fp_state.h's table, which every
// floating-point state test shares). Around each run call the plug-in
// computes in its own state and hands the host's back exactly: the golden
// hash holds in every state, and every run leaves the thread as the host had it.
TEST_F(Bundle, HostFloatingPointStateChangesNoBit) {
    for (const std::string& uri : SignalPlugins())
        for (const HostFpState& state : kHostFpStates) {
            SCOPED_TRACE(uri + ": " + state.about);
            HostFpRun host{state, ""};
            const uint64_t hash = golden::HashRenders(
                [&](const golden::Scenario& sc, std::vector<float>& in, std::vector<float>& k,
                    std::vector<float>& disp, std::vector<float>& out,
                    const std::vector<int32_t>& blocks) {
                    std::string error;
                    const bool ok = RenderCv(bundle, uri, sc.sample_rate, in, k, disp, blocks, &out,
                                             &error, &host);
                    EXPECT_TRUE(ok) << error;
                    return ok;
                });
            EXPECT_EQ(hash, golden::kExpectedHash) << std::hex << hash;
            EXPECT_EQ(host.departure, "") << "a run call changed the host's floating-point state";
        }
}

// Velm: each call's control values, in display units, are the resonator's
// signals for that call, held constant; the blocks' lengths do not matter.
TEST_F(Bundle, ControlValuesAreConstantSignalsPerCall) {
    const size_t n = 6000;
    const std::vector<float> in = Input(n);
    struct Call {
        uint32_t frames;
        float k, disp; // display units
    };
    // Changes land inside and across check intervals, with calls of 1,
    // 13, odd and longer-than-the-held-buffer lengths, and one of 0.
    const Call calls[] = {{1, 5.0f, 10.0f},   {12, 5.0f, 10.0f},   {700, 3.0f, 9.9f},
                          {13, 7.0f, 9.9f},   {0, 6.5f, 0.5f},     {1, 6.5f, 0.5f},
                          {999, 4.25f, 9.5f}, {2000, 5.5f, 9.99f}, {2274, 8.0f, 10.0f}};
    std::vector<float> k_signal, disp_signal;
    for (const Call& c : calls) {
        k_signal.insert(k_signal.end(), c.frames, DisplayToSample(c.k));
        disp_signal.insert(disp_signal.end(), c.frames, DisplayToSample(c.disp));
    }
    ASSERT_EQ(k_signal.size(), n);

    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        ResonatorState state;
        resonator::Reset(state, static_cast<float>(rate));
        std::vector<float> expected(n);
        resonator::Run(state, in.data(), k_signal.data(), disp_signal.data(), expected.data(),
                       static_cast<int32_t>(n));

        Lv2Resonator plugin;
        std::string error;
        ASSERT_TRUE(plugin.Create(bundle, PluginOf(Controls::kDisplay).uri, rate, &error)) << error;
        ASSERT_FALSE(plugin.TakesSignals());
        std::vector<float> out(n, -9.0f);
        size_t pos = 0;
        for (const Call& c : calls) {
            plugin.Run(in.data() + pos, &c.k, &c.disp, out.data() + pos, c.frames);
            pos += c.frames;
        }
        EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), n * sizeof(float)));
    }
}

// Output written over an input buffer (LV2 hosts may share them) gives the
// same bits; for Velm CV and Velm Audio also over a control signal's buffer.
TEST_F(Bundle, InPlaceGivesTheSameBits) {
    const size_t n = 3000;
    const std::vector<float> in = Input(n);
    std::vector<float> k(n), disp(n, 0.99f);
    for (size_t i = 0; i < n; ++i)
        k[i] = 0.3f + static_cast<float>(i % 1000) * 0x1p-12f;
    const std::vector<int32_t> blocks = {64, 1, 13, 1000, 1922};
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        SCOPED_TRACE(p.uri);
        const float k_value = 4.0f, disp_value = 9.9f;
        auto render = [&](int shared) { // 0: none, 1: in, 2: k
            Lv2Resonator plugin;
            std::string error;
            EXPECT_TRUE(plugin.Create(bundle, p.uri, 48000.0, &error)) << error;
            std::vector<float> a = in, kk = k, out(n);
            float* target = shared == 1 ? a.data() : shared == 2 ? kk.data() : out.data();
            size_t pos = 0;
            for (int32_t b : blocks) {
                const bool cv = plugin.TakesSignals();
                plugin.Run(a.data() + pos, cv ? kk.data() + pos : &k_value,
                           cv ? disp.data() + pos : &disp_value, target + pos,
                           static_cast<uint32_t>(b));
                pos += static_cast<size_t>(b);
            }
            return std::vector<float>(target, target + n);
        };
        const std::vector<float> apart = render(0);
        EXPECT_EQ(render(1), apart);
        if (velm_lv2::TakesSignals(p.controls)) {
            EXPECT_EQ(render(2), apart);
        }
    }
}

// Deactivating and activating again starts the resonator afresh, as the
// module library's Open does.
TEST_F(Bundle, ActivateResets) {
    const size_t n = 2000;
    const std::vector<float> in = Input(n);
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        SCOPED_TRACE(p.uri);
        Lv2Resonator plugin;
        std::string error;
        ASSERT_TRUE(plugin.Create(bundle, p.uri, 44100.0, &error)) << error;
        const std::vector<float> k(n, 0.55f), disp(n, 0.995f);
        const float k_value = 5.5f, disp_value = 9.95f;
        auto run = [&]() {
            std::vector<float> out(n);
            const bool cv = plugin.TakesSignals();
            plugin.Run(in.data(), cv ? k.data() : &k_value, cv ? disp.data() : &disp_value,
                       out.data(), static_cast<uint32_t>(n));
            return out;
        };
        const std::vector<float> first = run();
        EXPECT_NE(run(), first) << "the ring carries on without a restart";
        plugin.Restart();
        EXPECT_EQ(run(), first);
    }
}

// A rate the resonator cannot run at is refused at instantiation.
TEST_F(Bundle, RefusesRatesThatAreNotPositiveAndFinite) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        for (double rate : {0.0, -44100.0, 1e300}) {
            Lv2Resonator plugin;
            std::string error;
            EXPECT_FALSE(plugin.Create(bundle, p.uri, rate, &error)) << p.uri << " at " << rate;
        }
        Lv2Resonator plugin;
        std::string error;
        EXPECT_TRUE(plugin.Create(bundle, p.uri, 8000.0, &error)) << error;
    }
}

} // namespace

#include "lv2_plugin.h"

#include "host_fp_state.h"

#include <lv2/core/lv2.h>

#include <cstdlib>
#include <memory>

Lv2Bundle::~Lv2Bundle() {
    if (m_world != nullptr)
        lilv_world_free(m_world);
}

bool Lv2Bundle::Load(const std::string& path, std::string* error) {
    m_world = lilv_world_new();
    if (m_world == nullptr) {
        *error = "lilv made no world";
        return false;
    }
    lilv_world_load_specifications(m_world); // lilv's name for the installed vocabularies
    lilv_world_load_plugin_classes(m_world);
    // A bundle is named by its directory's URI, with the closing slash.
    const std::string dir = path.empty() || path.back() == '/' ? path : path + "/";
    LilvNode* uri = lilv_new_file_uri(m_world, nullptr, dir.c_str());
    if (uri == nullptr) {
        *error = "no file URI for " + dir;
        return false;
    }
    lilv_world_load_bundle(m_world, uri);
    lilv_node_free(uri);
    if (lilv_plugins_size(lilv_world_get_all_plugins(m_world)) == 0) {
        *error = "no LV2 plug-in in " + dir;
        return false;
    }
    return true;
}

const LilvPlugin* Lv2Bundle::Plugin(const std::string& uri) const {
    LilvNode* node = lilv_new_uri(m_world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    return plugin;
}

Lv2Resonator::~Lv2Resonator() {
    if (m_instance != nullptr) {
        lilv_instance_deactivate(m_instance);
        lilv_instance_free(m_instance);
    }
}

bool Lv2Resonator::Create(const Lv2Bundle& bundle, const std::string& uri, double sample_rate,
                          std::string* error) {
    const LilvPlugin* plugin = bundle.Plugin(uri);
    if (plugin == nullptr) {
        *error = "no plug-in " + uri;
        return false;
    }
    LilvWorld* world = bundle.World();
    uint32_t* indices[] = {&m_in, &m_k, &m_disp, &m_out};
    const char* symbols[] = {"in", "k", "disp", "out"};
    for (int i = 0; i < 4; ++i) {
        LilvNode* symbol = lilv_new_string(world, symbols[i]);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        if (port == nullptr) {
            *error = uri + " has no port \"" + symbols[i] + "\"";
            return false;
        }
        *indices[i] = lilv_port_get_index(plugin, port);
    }
    // A CV or an audio port takes one value per sample; a control port one per call.
    LilvNode* cv_class = lilv_new_uri(world, LV2_CORE__CVPort);
    LilvNode* audio_class = lilv_new_uri(world, LV2_CORE__AudioPort);
    const LilvPort* k_port = lilv_plugin_get_port_by_index(plugin, m_k);
    m_signals =
        lilv_port_is_a(plugin, k_port, cv_class) || lilv_port_is_a(plugin, k_port, audio_class);
    lilv_node_free(audio_class);
    lilv_node_free(cv_class);

    m_instance = lilv_plugin_instantiate(plugin, sample_rate, nullptr);
    if (m_instance == nullptr) {
        *error = uri + " refused to be instantiated at " + std::to_string(sample_rate) + " Hz";
        return false;
    }
    lilv_instance_activate(m_instance);
    return true;
}

void Lv2Resonator::Restart() {
    lilv_instance_deactivate(m_instance);
    lilv_instance_activate(m_instance);
}

void Lv2Resonator::Run(const float* in, const float* k, const float* disp, float* out,
                       uint32_t frames, HostFpRun* host) {
    // LV2 passes every port as a plain pointer, inputs included.
    lilv_instance_connect_port(m_instance, m_in, const_cast<float*>(in));
    lilv_instance_connect_port(m_instance, m_k, const_cast<float*>(k));
    lilv_instance_connect_port(m_instance, m_disp, const_cast<float*>(disp));
    lilv_instance_connect_port(m_instance, m_out, out);
    if (host == nullptr) {
        lilv_instance_run(m_instance, frames);
        return;
    }
    // Only the run call is made in the host's state: the test's own code
    // stays in the default one.
    SetHostFpState(host->state);
    const FpSnapshot before = ReadFpSnapshot();
    lilv_instance_run(m_instance, frames);
    const FpSnapshot after = ReadFpSnapshot();
    SetHostFpState(kDefaultHostFpState);
    if (host->departure.empty())
        host->departure = FpDeparture(before, after);
}

bool RenderCv(const Lv2Bundle& bundle, const std::string& uri, double sample_rate,
              const std::vector<float>& in, const std::vector<float>& k,
              const std::vector<float>& disp, const std::vector<int32_t>& blocks,
              std::vector<float>* out, std::string* error, HostFpRun* host) {
    Lv2Resonator resonator;
    if (!resonator.Create(bundle, uri, sample_rate, error))
        return false;
    if (!resonator.TakesSignals()) {
        *error = uri + ": \"k\" is neither a CV nor an audio port";
        return false;
    }
    if (k.size() != in.size() || disp.size() != in.size()) {
        *error = "in, k and disp differ in length";
        return false;
    }
    out->assign(in.size(), 0.0f);
    size_t pos = 0;
    for (int32_t n : blocks) {
        if (n < 0 || static_cast<size_t>(n) > in.size() - pos) {
            *error = "the blocks run past the signals";
            return false;
        }
        resonator.Run(in.data() + pos, k.data() + pos, disp.data() + pos, out->data() + pos,
                      static_cast<uint32_t>(n), host);
        pos += static_cast<size_t>(n);
    }
    return true;
}

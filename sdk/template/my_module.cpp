// placeholder until the template's sources land
#include "module_catalogue.h"
#include "semodule_base.h"
#include <new>
#if defined(_WIN32)
#include <windows.h>
#endif
namespace {
class MyModule : public SEModule_base {
public:
    MyModule(HostCallback c, void* h) : SEModule_base(c, h) {}
    void Open() override {
        SEModule_base::Open();
        SetProcessRoutine(MakeRoutine<MyModule, &MyModule::Process>());
        if (SEPin* out = GetPin(2))
            out->TransmitStatus(SampleClock(), PIN_STATUS_RUN);
    }
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        static const char* const names[] = {"in", "level", "out"};
        float** vars[] = {&m_in, &m_level, &m_out};
        if (index < 0 || index > 2) return false;
        p->name = names[index];
        p->direction = index == 2 ? DR_OUT : DR_IN;
        p->data_type = DT_AUDIO;
        p->variable = vars[index];
        if (index == 1) p->default_text = "5";
        return true;
    }
    void Process(int32_t o, int32_t n) {
        for (int32_t i = o; i < o + n; ++i) m_out[i] = m_in[i] * m_level[i];
    }
private:
    float* m_in = nullptr; float* m_level = nullptr; float* m_out = nullptr;
};
SEModuleBinding* Make(HostCallback c, void* h) {
    MyModule* m = new (std::nothrow) MyModule(c, h);
    return m ? m->Binding() : nullptr;
}
const ModuleTypeEntry kCatalogue[1] = {{"MyModule", "my MyModule", "MyModule\n", &Make}};
}
SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return CatalogueProperties(kCatalogue, index, props);
}
SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback, void* host_handle) {
    return CatalogueMake(kCatalogue, index, kind, callback, host_handle);
}

// A library of its own folder that a module finds through its run path
// (needs_runpath_helper.cpp).
extern "C" __attribute__((visibility("default"))) int VbRunpathHelperValue() {
    return 7;
}

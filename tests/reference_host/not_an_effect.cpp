// A shared library with only one of an effect module's two entry points.
extern "C" __attribute__((visibility("default"))) int PluginDataEntryFunction2() { return 0; }

// A plug-in library for the module holder's tests: two entry points, and
// nothing else exported. Tests copy it under the names they need.

#define PLUGIN_API extern "C" __attribute__((visibility("default")))

PLUGIN_API int singsPluginAnswer() { return 42; }

PLUGIN_API const char* singsPluginName() { return "singsplug"; }

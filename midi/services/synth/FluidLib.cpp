/*
 * Fills one static table with function addresses looked up by name at run time, which all callers
 * then share.
 */
#include "midi/services/synth/FluidLib.h"

#include <dlfcn.h>

namespace midisvc::fluid {

namespace {

const Api* Open() {
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
    void* lib = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Api api;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    bool complete = true;
#define KEMBRA_FLUID_RESOLVE(f)                                              \
    api.f = reinterpret_cast<decltype(&::f)>(dlsym(lib, #f));                \
    complete = complete && api.f != nullptr;
    KEMBRA_FLUID_FUNCTIONS(KEMBRA_FLUID_RESOLVE)
#undef KEMBRA_FLUID_RESOLVE
#pragma GCC diagnostic pop
    return complete ? &api : nullptr;
}

}  // namespace

const Api* Load() {
    // A failure is kept too: later calls return nullptr without trying again.
    static const Api* api = Open();
    return api;
}

}  // namespace midisvc::fluid

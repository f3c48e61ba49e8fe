// FluidSynth, loaded on first need instead of at program start: linking it
// brings in some sixty libraries (sound servers, codecs, GLib), whose
// loading would hold up the window by tens of milliseconds. The synthesizer
// loads it on a thread of its own.
#pragma once

#include <fluidsynth.h>

namespace midisvc::fluid {

// The functions of libfluidsynth that the synthesizer calls.
#define KEMBRA_FLUID_FUNCTIONS(X)                                                               \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint)                     \
    X(fluid_settings_setnum) X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth)  \
    X(fluid_synth_sfload) X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_cc)        \
    X(fluid_synth_program_change) X(fluid_synth_pitch_bend) X(fluid_synth_channel_pressure)     \
    X(fluid_synth_key_pressure) X(fluid_synth_sysex) X(fluid_synth_all_sounds_off)              \
    X(fluid_synth_set_gain) X(fluid_synth_write_float) X(fluid_synth_set_sample_rate)                \
    X(new_fluid_audio_driver2) X(delete_fluid_audio_driver) X(fluid_set_log_function)

// fluid_synth_set_sample_rate is marked deprecated: FluidSynth would have a
// synthesizer made anew for another rate. Ours changes rate only when a JACK
// server comes back at another one, before anything renders, which is the
// case the call still serves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Api {
#define KEMBRA_FLUID_MEMBER(f) decltype(&::f) f = nullptr;
    KEMBRA_FLUID_FUNCTIONS(KEMBRA_FLUID_MEMBER)
#undef KEMBRA_FLUID_MEMBER
};
#pragma GCC diagnostic pop

// The library's functions, loaded once (any thread); nullptr when the
// library or one of them is missing. Never unloaded.
const Api* Load();

}  // namespace midisvc::fluid

// The built-in synthesizer as a back end of the device services: one output
// device, "Built-in synth (FluidSynth)", listed while an audio output could
// be opened and the sound font can be read; no input devices.
//
// KEMBRA_NO_SYNTH (set and not empty) keeps it out of the lists: for the
// tests and benchmarks whose device 0 must be a MIDI port of their own, and
// for measuring the program without it.
#pragma once

#include <memory>

#include "midi/services/Backend.h"
#include "midi/services/synth/Synth.h"

namespace midisvc {

std::shared_ptr<IBackend> MakeSynthBackend(synth::Options options = {});
// Over a synthesizer made elsewhere (one rendered offline, say).
std::shared_ptr<IBackend> MakeSynthBackend(std::shared_ptr<synth::Synth> engine);

}  // namespace midisvc

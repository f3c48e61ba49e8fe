// The built-in synthesizer as a back end of the device services: one output
// device, "Built-in synth (FluidSynth)", listed while an audio output could
// be opened and the sound font can be read, and while the JACK server it
// plays on is there; no input devices. It joins the list when its output is
// settled after the first listing, leaves it when its JACK server goes and
// comes back with a server that answers, each time told through
// NotifyDevicesChanged.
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

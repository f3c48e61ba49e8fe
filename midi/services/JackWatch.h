// Whether the JACK server that a JACK device lives on is still running.
//
// RtMidi does not say: its JACK clients keep no shutdown callback, and once
// the server has gone RtMidiOut::sendMessage spins for ever as soon as its
// ring buffer is full, since nothing drains it any more (a few hundred
// Reset clicks are enough). So the RtMidi back end keeps one small client of
// its own on each server it opens devices on, with no ports, whose shutdown
// callback raises a flag and reports the loss once through the services.
//
// Threading: Watch on the UI thread; the flag may be read from any thread;
// the shutdown callback runs on libjack's own thread and only stores.
#pragma once

#include <atomic>

namespace midisvc::jackwatch {

// Watches the server that JACK clients opened now reach (JACK_DEFAULT_SERVER,
// or the default one), unless it is watched already. Returns the flag that
// turns true when that server goes, or nullptr when no server answers. The
// flag lives as long as the program.
const std::atomic<bool>* Watch();

}  // namespace midisvc::jackwatch

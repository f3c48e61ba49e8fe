// Whether the JACK server that a JACK device lives on is still running.
//
// RtMidi does not say: its JACK clients keep no shutdown callback, and once
// the server has gone RtMidiOut::sendMessage spins for ever as soon as its
// ring buffer is full, since nothing drains it any more (a few hundred
// Reset clicks are enough). So the RtMidi back end keeps one small client of
// its own on the server its JACK devices are open on, with no ports, whose
// shutdown callback raises a flag and reports the loss once through the
// device services.
//
// Threading: Watch and releasing its result on the UI thread; the flag may
// be read from any thread; the shutdown callback runs on libjack's own
// thread and only stores.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace midisvc::jackwatch {

// Watches the server that JACK clients opened now reach (JACK_DEFAULT_SERVER,
// or the default one), sharing the watch already running on it. Returns the
// flag that turns true when that server goes, held for as long as the
// result lives, or nothing when no server answers. The last holder's release
// closes the watching client.
std::shared_ptr<const std::atomic<bool>> Watch();

// Appends the full names ("client:port") of the server's MIDI ports that an
// output device connects to (JACK input ports) or an input device listens
// to (JACK output ports), asking through a watch that runs already, so no
// client is opened for it. False when no watch runs on that server.
bool ListMidiPorts(bool outputs, std::vector<std::string>& names);

}  // namespace midisvc::jackwatch

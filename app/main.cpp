// MIDI Kembra: the program entry.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/MIDIKembra.h"
#include "app/VersionRecord.h"
#include "app/about.h"
#include "midi/services/Backend.h"
#include "midi/services/jack/JackClient.h"
#include "vcl/Forms.h"
#include "vcl/Signals.h"
#include "vcl/display/Sdl.h"

// The version record lives in a section of its own so that readelf and
// objcopy find it without running the program; `used` keeps the linker from
// dropping it.
__attribute__((section(".note.kembra.version"), used)) static const char kVersionRecord[] = KEMBRA_VERSION_RECORD;

int main(int, char**) {
    using namespace vcl;
    // First of all: a logout or a Ctrl+C from here on closes the window as
    // its close button does, and the ports with it.
    CloseOnTerminationSignals();
    // libjack writes to the socket of a server that has just died; that is
    // no reason to end the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The MIDI servers are reached while the window system starts: the main
    // window's device lists then find them answered.
    midisvc::ReachServersEarly();
    // From here on the services tell of devices that come and go.
    midisvc::WatchDevices();
    try {
        Application->SetDisplay(std::make_unique<TSdlDisplay>());
    } catch (const std::exception& e) {
        // Without a display there is nowhere to show anything, not even the
        // exception box.
        std::fprintf(stderr, "MIDI Kembra: %s\n", e.what());
        return 1;
    }
    try {
        Application->Initialize();
        Application->Title = KEMBRA_PRODUCT_NAME " " KEMBRA_SHORT_VERSION;
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    }
    // The session ended under the program: it closed in order, but did not
    // end as the user asked it to.
    const int status = Application->DisplayLost() ? 1 : 0;
    // From here on nothing may hold the program up for long: a JACK server
    // that stops now would hold any call that needs its answer until it goes
    // on, and the server drops the clients of a process that has gone.
    std::thread([status] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::fflush(nullptr);
        std::_Exit(status);
    }).detach();
    // The About dialog goes first, then the main window, which closes its
    // ports on the way out.
    Application->DestroyForms();
    std::fflush(nullptr);
    // What is left is the services' own teardown (static destructors). A
    // JACK server that went away or stopped makes closing its clients hang
    // or crash libjack, and a thread may still wait inside libjack for a
    // stopped server: there is nothing to wait for.
    if (!midisvc::jackclient::EndClients(std::chrono::milliseconds(300))) std::_Exit(status);
    return status;
}

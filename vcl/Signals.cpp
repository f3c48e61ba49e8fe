#include "vcl/Signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "vcl/Forms.h"
#include "vcl/Messages.h"

namespace vcl {

namespace {

std::atomic<int> gCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "touched from a signal handler");

void OnSignal(int sig) {
    if (gCount.fetch_add(1) > 0) {
        // Blocked while this handler runs: it strikes as soon as it returns.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    const int saved = errno;
    WakeMessageLoop();
    errno = saved;
}

// Looks for a signal at every turn of whichever loop runs.
class TSignalSource final : public IMessageSource {
public:
    bool Pump(int) override {
        if (FDone || gCount.load() == 0) return false;
        FDone = true;
        if (TForm* f = Application->MainForm()) GuardHandler([f] { f->Close(); });
        // A main form that refused to close leaves the program running: the
        // signal asked for an end, so the loop ends regardless.
        Application->Terminate();
        return false;
    }

private:
    bool FDone = false;
};

}  // namespace

void CloseOnTerminationSignals() {
    static TSignalSource source;
    AddMessageSource(&source);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // The loop's poll is woken through its own descriptor, so interrupted
    // system calls elsewhere may simply go on.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int TerminationSignalCount() { return gCount.load(); }

}  // namespace vcl

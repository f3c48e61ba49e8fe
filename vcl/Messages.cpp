// The posted-message queue, the loop's wake-up and the message sources.
//
// Posting must work from any thread and never lose or reorder a message, and
// the UI thread must be able to drain a flood of them without allocating: the
// producers append to one vector under a mutex, the UI thread swaps it with a
// second one and walks that without the lock. Both vectors keep their
// capacity, so the steady state allocates nothing.
#include "vcl/Messages.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

namespace vcl {

namespace {

struct TPosted {
    HWND Wnd;
    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
};

struct TQueue {
    std::mutex Lock;
    std::vector<TPosted> Incoming;          // producers append here, under Lock
    std::atomic<std::size_t> IncomingCount{0};
    std::vector<TPosted> Batch;             // UI thread only
    std::size_t Next = 0;                   // next entry of Batch to dispatch
};

// The queue, the wake-up and the source list are never destroyed: the
// application object's static destructor may still post or wake after their
// destructors would have run.
TQueue& Queue() {
    static auto* q = new TQueue;
    return *q;
}

// The wake-up. Pending: something happened since the loop last looked.
// Sleeping: the loop may be in (or about to enter) its wait. A waker writes
// to the eventfd only when it is the first since the last look and the loop
// may be asleep, so a flood of posts or MIDI events into a busy loop costs no
// system call at all. Both sides store their flag before loading the other's
// (sequentially consistent), so one of them always sees the other.
struct TWake {
    int Fd = -1;
    std::atomic<bool> Pending{false};
    std::atomic<bool> Sleeping{false};
    TWake() {
        Fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (Fd < 0) std::fprintf(stderr, "MIDI Kembra: eventfd: %s\n", std::strerror(errno));
    }
};

TWake& Wake() {
    static auto* w = new TWake;
    return *w;
}
// Created before main() so that the first wake from a real-time thread never
// runs the initialisation.
[[maybe_unused]] const bool gWakeReady = (Wake(), Queue(), true);

std::vector<IMessageSource*>& Sources() {
    static auto* s = new std::vector<IMessageSource*>;
    return *s;
}

TMessageDelivery gDeliver = nullptr;
TExceptionReport gReport = nullptr;

void Report(const std::exception& e) {
    if (gReport)
        gReport(e);
    else
        std::fprintf(stderr, "MIDI Kembra: %s\n", e.what());
}

// Dispatches to the window with that handle; false when there is none.
bool Deliver(HWND wnd, TMessage& m) { return gDeliver && gDeliver(wnd, m); }

}  // namespace

bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    if (wnd == 0) return false;
    TQueue& q = Queue();
    {
        std::lock_guard<std::mutex> g(q.Lock);
        q.Incoming.push_back({wnd, msg, wparam, lparam});
        q.IncomingCount.store(q.Incoming.size(), std::memory_order_relaxed);
    }
    WakeMessageLoop();
    return true;
}

void SetMessageDelivery(TMessageDelivery deliver) { gDeliver = deliver; }

void SetExceptionReport(TExceptionReport report) { gReport = report; }

std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
    TMessage m{msg, wparam, lparam, 0};
    return Deliver(wnd, m) ? m.Result : 0;
}

bool PostedMessagesWaiting() {
    const TQueue& q = Queue();
    return q.Next < q.Batch.size() || q.IncomingCount.load(std::memory_order_relaxed) != 0;
}

bool DispatchPostedMessages(int budget) {
    TQueue& q = Queue();
    for (int n = 0; n < budget; ++n) {
        if (q.Next >= q.Batch.size()) {
            if (q.IncomingCount.load(std::memory_order_relaxed) == 0) return false;
            q.Batch.clear();
            q.Next = 0;
            std::lock_guard<std::mutex> g(q.Lock);
            q.Batch.swap(q.Incoming);
            q.IncomingCount.store(0, std::memory_order_relaxed);
        }
        // Copied and stepped over before dispatching: a handler may run a
        // nested loop (a modal form) that goes on with the same batch.
        const TPosted p = q.Batch[q.Next++];
        try {
            TMessage m{p.Msg, p.WParam, p.LParam, 0};
            Deliver(p.Wnd, m);
        } catch (const std::exception& e) {
            Report(e);
        }
    }
    return PostedMessagesWaiting();
}

void AddMessageSource(IMessageSource* src) {
    if (!src) return;
    for (IMessageSource* s : Sources())
        if (s == src) return;
    Sources().push_back(src);
}

void RemoveMessageSource(IMessageSource* src) {
    // Cleared, not erased: the loop may be walking the list right now.
    for (IMessageSource*& s : Sources())
        if (s == src) s = nullptr;
}

bool PumpMessageSources(int budget) {
    std::vector<IMessageSource*>& v = Sources();
    bool more = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        IMessageSource* s = v[i];
        if (!s) continue;
        try {
            more = s->Pump(budget) || more;
        } catch (const std::exception& e) {
            Report(e);
            more = true;
        }
    }
    std::erase(v, nullptr);
    return more;
}

void WakeMessageLoop() {
    TWake& w = Wake();
    if (w.Pending.exchange(true)) return;
    if (!w.Sleeping.load() || w.Fd < 0) return;
    const std::uint64_t one = 1;
    // Nonblocking: a full counter is a wake already outstanding.
    [[maybe_unused]] ssize_t r = write(w.Fd, &one, sizeof one);
}

int MessageLoopWakeFd() { return Wake().Fd; }

void ConsumeMessageLoopWake() {
    TWake& w = Wake();
    if (w.Fd >= 0) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = read(w.Fd, &v, sizeof v);
    }
    // Cleared after the read and before the loop looks at its queues: a post
    // that found the flag still set is in the queue by now and is seen.
    w.Pending.store(false);
}

bool MessageLoopMaySleep() {
    TWake& w = Wake();
    w.Sleeping.store(true);
    if (!w.Pending.load()) return true;
    w.Sleeping.store(false);
    return false;
}

void MessageLoopAwake() { Wake().Sleeping.store(false); }

}  // namespace vcl

// Helpers shared by the MIDI tests: running the message loop until
// something has happened, and a window that records the MIDI notices.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "midi/services/MMSystem.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"

namespace miditest {

// Runs the loop until `done()` holds or `ms` milliseconds pass.
template <class Pred>
bool RunUntil(Pred done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        vcl::Application->HandleMessage(5);
    }
    return true;
}

// Handles everything that is waiting now.
inline void Drain() { vcl::Application->ProcessMessages(); }

// A window that keeps every MIDI notice it is given, with a copy of the
// header of each buffer handed back as it was when the notice came.
class TRecorder : public vcl::TWinControl {
public:
    struct Notice {
        std::uint32_t msg;
        std::uintptr_t wparam;
        std::intptr_t lparam;
        MIDIHDR header;
    };
    explicit TRecorder() : vcl::TWinControl(nullptr) {}
    void Dispatch(vcl::TMessage& m) override {
        if (m.Msg != MM_MIM_DATA && m.Msg != MM_MIM_LONGDATA) return vcl::TWinControl::Dispatch(m);
        Notice n{m.Msg, m.WParam, m.LParam, {}};
        if (m.Msg == MM_MIM_LONGDATA) n.header = *reinterpret_cast<MIDIHDR*>(m.LParam);
        if (keep) got.push_back(n);
        if (onNotice) onNotice(n);
    }
    std::vector<std::uint32_t> Shorts() const {
        std::vector<std::uint32_t> s;
        for (const auto& n : got)
            if (n.msg == MM_MIM_DATA) s.push_back(static_cast<std::uint32_t>(n.lparam));
        return s;
    }
    std::vector<Notice> got;
    bool keep = true;
    std::function<void(const Notice&)> onNotice;
};

}  // namespace miditest

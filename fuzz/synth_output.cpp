// Fuzz target: the output side down to the built-in synthesizer. Any bytes,
// as short messages, as long messages and as raw runs straight to the
// synthesizer, mixed with resets and with rendering, must neither crash nor
// leave it unable to play: after every input, Reset silences it within a
// block, and after General MIDI on a note sounds.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Check.h"
#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/synth/SynthBackend.h"

namespace {

constexpr int kBlock = 64;
constexpr float kAudible = 1e-3f;  // -60 dB

struct World {
    std::shared_ptr<midisvc::synth::Synth> synth;
    HMIDIOUT out = nullptr;
    float left[kBlock], right[kBlock];

    World() {
        if (access(midisvc::synth::kDefaultFont, R_OK) != 0) {
            std::fprintf(stderr, "no sound font at %s\n", midisvc::synth::kDefaultFont);
            std::abort();
        }
        synth = std::make_shared<midisvc::synth::Synth>(
            midisvc::synth::Options{midisvc::synth::kDefaultFont, false, 48000});
        if (!synth->WaitUntilPlaying(std::chrono::seconds(60))) std::abort();
        midisvc::SetBackend(midisvc::MakeSynthBackend(synth));
        if (midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) std::abort();
    }
    void SendLong(const char* bytes, std::size_t n) {
        std::vector<char> copy(bytes, bytes + n);
        MIDIHDR h{};
        h.lpData = copy.data();
        h.dwBufferLength = static_cast<DWORD>(n);
        midiOutPrepareHeader(out, &h, sizeof h);
        midiOutLongMsg(out, &h, sizeof h);
        midiOutUnprepareHeader(out, &h, sizeof h);
    }
    float Render(int blocks) {
        float peak = 0;
        for (int b = 0; b < blocks; ++b) {
            synth->Render(left, right, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) std::abort();
                peak = std::fmax(peak, std::fmax(std::fabs(left[i]), std::fabs(right[i])));
            }
        }
        return peak;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World w;
    FuzzedDataProvider in(data, size);
    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0:
                midiOutShortMsg(w.out, in.ConsumeIntegral<std::uint32_t>());
                break;
            case 1: {  // a long message, whatever it holds
                const std::vector<char> bytes = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<std::size_t>(1, 300));
                if (!bytes.empty()) w.SendLong(bytes.data(), bytes.size());
                break;
            }
            case 2: {  // raw bytes straight to the synthesizer
                std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
                w.synth->Send(bytes.data(), bytes.size());
                break;
            }
            case 3:
                midiOutReset(w.out);
                break;
            case 4:
            case 5:
                w.Render(in.ConsumeIntegralInRange(1, 16));
                break;
        }
    }
    // Whatever came before, Reset silences at once, and Reset with General
    // MIDI on and full master volume leaves it able to play. General MIDI
    // on resets every channel whole (program, controllers, pitch bend and
    // its range, tuning, mode, the generators NRPNs set); master volume is
    // the one setting it leaves, so that is sent too.
    midiOutReset(w.out);
    CHECK(w.synth->Flush());  // played by the synthesizer's thread
    CHECK(w.Render(1) == 0);  // silent from the next block on
    static const char gmOn[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
    static const char fullVolume[] = {'\xF0', 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, '\xF7'};
    w.SendLong(gmOn, sizeof gmOn);
    w.SendLong(fullVolume, sizeof fullVolume);
    midiOutShortMsg(w.out, 0x703C90);  // middle C on channel 1, velocity 112
    CHECK(w.synth->Flush());
    const float peak = w.Render(16);
    midiOutReset(w.out);
    w.Render(1);
    CHECK(peak > kAudible);  // it can still play
    return 0;
}

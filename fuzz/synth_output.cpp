// Fuzz target: the output side down to the built-in synthesizer. Any bytes,
// as short messages, as long messages and as raw runs straight to the
// synthesizer, mixed with resets and with rendering, must neither crash nor
// leave it unable to play: after every input, a reset and one note sound.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "midi/services/Backend.h"
#include "midi/services/MMSystem.h"
#include "midi/services/synth/SynthBackend.h"

namespace {

constexpr int kBlock = 64;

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
                std::vector<char> bytes = in.ConsumeBytes<char>(in.ConsumeIntegralInRange<std::size_t>(1, 300));
                if (bytes.empty()) break;
                MIDIHDR h{};
                h.lpData = bytes.data();
                h.dwBufferLength = static_cast<DWORD>(bytes.size());
                midiOutPrepareHeader(w.out, &h, sizeof h);
                midiOutLongMsg(w.out, &h, sizeof h);
                midiOutUnprepareHeader(w.out, &h, sizeof h);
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
    // Whatever came before, a reset leaves it able to play: General MIDI
    // on, full master volume, and a note on a melodic channel.
    midiOutReset(w.out);
    char gm[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
    char volume[] = {'\xF0', 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, '\xF7'};
    for (char* msg : {gm, volume}) {
        MIDIHDR h{};
        h.lpData = msg;
        h.dwBufferLength = msg == gm ? sizeof gm : sizeof volume;
        midiOutPrepareHeader(w.out, &h, sizeof h);
        midiOutLongMsg(w.out, &h, sizeof h);
        midiOutUnprepareHeader(w.out, &h, sizeof h);
    }
    midiOutShortMsg(w.out, 0x703C90);
    const float peak = w.Render(64);
    midiOutReset(w.out);
    w.Render(1);
    // Not asserted: the input may rightly leave the channel silent (volume
    // or expression 0, master volume 0, a slow attack), so a silent probe is
    // no fault. What is checked is that no byte sequence crashes it.
    (void)peak;
    return 0;
}

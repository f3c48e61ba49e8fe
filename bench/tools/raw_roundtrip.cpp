// Times messages from the raw side of one ALSA raw MIDI device to the raw
// side of another, whatever connects them (the sequencer's own connection,
// or a program forwarding). One message at a time; each is timed from the
// write until its three bytes are read back; one that takes a second is lost.
//
// Usage: raw_roundtrip OUT_DEVICE IN_DEVICE COUNT   (e.g. hw:0,0 hw:0,1 200)
// Prints: "median_us P90_us max_us lost".
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: raw_roundtrip OUT_DEVICE IN_DEVICE COUNT\n");
        return 2;
    }
    snd_rawmidi_t *out = nullptr, *in = nullptr;
    if (snd_rawmidi_open(nullptr, &out, argv[1], 0) < 0 || snd_rawmidi_open(&in, nullptr, argv[2], SND_RAWMIDI_NONBLOCK) < 0) {
        std::fprintf(stderr, "raw_roundtrip: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    unsigned char scratch[256];
    snd_rawmidi_read(in, scratch, sizeof scratch);  // asks for input: the raw side takes events from now on
    pollfd p{};
    snd_rawmidi_poll_descriptors(in, &p, 1);
    const int count = std::atoi(argv[3]);
    std::vector<double> us;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        // Note on and note off in turn: each message has a status byte of
        // its own on the raw side, never left out as running status.
        const unsigned char msg[3] = {static_cast<unsigned char>(i % 2 ? 0x80 : 0x90), static_cast<unsigned char>(i % 128), 100};
        const auto t0 = std::chrono::steady_clock::now();
        snd_rawmidi_write(out, msg, 3);
        snd_rawmidi_drain(out);
        int got = 0;
        while (got < 3) {
            if (poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = snd_rawmidi_read(in, scratch, sizeof scratch);
            if (n > 0) got += static_cast<int>(n);
        }
        if (got < 3) {
            ++lost;
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (us.empty()) {
        std::printf("0 0 0 %d\n", lost);
        return 1;
    }
    std::sort(us.begin(), us.end());
    std::printf("%.0f %.0f %.0f %d\n", us[us.size() / 2], us[us.size() * 9 / 10], us.back(), lost);
    snd_rawmidi_close(out);
    snd_rawmidi_close(in);
    return lost == 0 ? 0 : 1;
}

// The floor for midikembra-loop on the ALSA sequencer: the least a program
// can do to time a loop, as alsa-midi-latency-test does it. One sequencer
// client, a port subscribed to each end of the loop; a note on is sent
// directly (no queue), and the reply is waited for in poll() on the same
// thread, each timed on CLOCK_MONOTONIC_RAW. One message at a time.
//
// Usage: seq_loop_direct OUT_PORT IN_PORT COUNT INTERVAL_MS   (ports as
//   aconnect names them: "14:0", "Midi Through:0")
// Prints: "min_ms median_ms mean_ms max_ms lost".
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: seq_loop_direct OUT_PORT IN_PORT COUNT INTERVAL_MS\n");
        return 2;
    }
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        std::fprintf(stderr, "seq_loop_direct: no sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "seq_loop_direct");
    snd_seq_addr_t out{}, in{};
    if (snd_seq_parse_address(seq, &out, argv[1]) < 0 || snd_seq_parse_address(seq, &in, argv[2]) < 0) {
        std::fprintf(stderr, "seq_loop_direct: no port %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    const int port = snd_seq_create_simple_port(seq, "loop", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_seq_connect_to(seq, port, out.client, out.port) < 0 ||
        snd_seq_connect_from(seq, port, in.client, in.port) < 0) {
        std::fprintf(stderr, "seq_loop_direct: cannot connect\n");
        return 1;
    }
    const int count = std::atoi(argv[3]);
    const int intervalUs = static_cast<int>(std::atof(argv[4]) * 1000);
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    std::vector<double> ms;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char note = static_cast<unsigned char>(i % 128), velocity = static_cast<unsigned char>(1 + i % 127);
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, port);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, 0, note, velocity);
        const double t0 = NowMs();
        snd_seq_event_output_direct(seq, &ev);
        bool got = false;
        while (!got) {
            const int left = static_cast<int>(t0 + 1000 - NowMs());
            if (left <= 0 || poll(fds.data(), fds.size(), left) <= 0) break;
            snd_seq_event_t* e = nullptr;
            while (snd_seq_event_input(seq, &e) >= 0 && e) {
                if (e->type == SND_SEQ_EVENT_NOTEON && e->data.note.note == note && e->data.note.velocity == velocity) {
                    ms.push_back(NowMs() - t0);
                    got = true;
                }
                if (snd_seq_event_input_pending(seq, 0) == 0) break;
            }
        }
        if (!got) ++lost;
        usleep(static_cast<useconds_t>(intervalUs));
    }
    if (ms.empty()) {
        std::printf("0 0 0 0 %d\n", lost);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    const std::size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("%.3f %.3f %.3f %.3f %d\n", ms.front(), median, sum / static_cast<double>(n), ms.back(), lost);
    snd_seq_close(seq);
    return lost ? 1 : 0;
}

/*
 * Reads the address off the end of each port name, asks the sequencer for that port's type bits,
 * and returns one flag per name in the same order.
 */
#include "midi/services/alsa/AlsaPortType.h"

#include <alsa/asoundlib.h>

#include <cstdio>

namespace midisvc {

std::vector<bool> AlsaHardwarePorts(const std::vector<std::string>& names) {
    std::vector<bool> out(names.size(), false);
    snd_seq_t* seq = nullptr;
    if (names.empty() || snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return out;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The address ends the name: " 20:0".
        const std::size_t sp = names[i].rfind(' ');
        int client = -1, port = -1;
        // "VirMIDI 0-1 20:0" gives client 20, port 0; a name without such an ending is skipped but
        // keeps its false, so later flags still line up with their names.
        if (sp == std::string::npos || std::sscanf(names[i].c_str() + sp + 1, "%d:%d", &client, &port) != 2) continue;
        if (snd_seq_get_any_port_info(seq, client, port, info) < 0) continue;
        out[i] = (snd_seq_port_info_get_type(info) & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
    }
    snd_seq_close(seq);
    return out;
}

}  // namespace midisvc

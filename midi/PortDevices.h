// The device list a MIDI port keeps (TMidiOut, TMidiIn): the capability
// records of the first 12 devices, and what each device is known by while it
// comes and goes, so that the port can find its device again in a new list.
#pragma once

#include <string>

#include "midi/services/MMSystem.h"

template <class Caps>
class TPortDevices {
public:
    static constexpr int kMax = 12;
    using CountFn = UINT (*)();
    using CapsFn = MMRESULT (*)(UINT_PTR, Caps*, UINT);
    using IdentityFn = std::string (*)(UINT);

    // Reads the list afresh into `caps` and returns how many it holds.
    int Read(CountFn count, CapsFn getCaps, IdentityFn identity, Caps (&caps)[kMax]) {
        const UINT n = count();
        FCount = n > kMax ? kMax : static_cast<int>(n);
        for (int d = 0; d < kMax; ++d) {
            caps[d] = {};
            FIdentities[d].clear();
        }
        for (int d = 0; d < FCount; ++d) {
            getCaps(static_cast<UINT_PTR>(d), &caps[d], sizeof(Caps));
            FIdentities[d] = identity(static_cast<UINT>(d));
        }
        return FCount;
    }
    // Empty past the list.
    const std::string& Identity(int i) const {
        static const std::string none;
        return i >= 0 && i < FCount ? FIdentities[i] : none;
    }
    // Where the device known as `identity` now stands; -1 when it is not
    // listed (or nothing is asked for).
    int Find(const std::string& identity) const {
        if (identity.empty()) return -1;
        for (int d = 0; d < FCount; ++d)
            if (FIdentities[d] == identity) return d;
        return -1;
    }

private:
    int FCount = 0;
    std::string FIdentities[kMax];
};

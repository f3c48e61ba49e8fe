// The multimedia MIDI functions that the ports call, under their classic
// names, with layouts of our own.
//
// Threading: every function here is for the UI thread only. Input notices
// (MM_MIM_DATA, MM_MIM_LONGDATA) are delivered to the window given to
// midiInOpen on the UI thread, through the message loop; the back ends' own
// threads never touch a MIDIHDR and never call the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

// Handles are opaque numbers that are never reused, so a stale handle is
// answered with MMSYSERR_INVALHANDLE instead of reaching a closed device.
struct HMIDIOUT__;
struct HMIDIIN__;
using HMIDIOUT = HMIDIOUT__*;
using HMIDIIN = HMIDIIN__*;

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;        // the back end refused (send failed)
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;  // no such device number
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;    // the device is busy
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;  // not an open handle
constexpr MMRESULT MMSYSERR_NODRIVER = 6;     // the device has gone away
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;    // the header was not prepared
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;  // the header is still queued
constexpr MMRESULT MIDIERR_NOTREADY = 67;      // the device cannot take data now

// Open flags.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;

// Notices posted to the input window. WParam: the input handle.
// MM_MIM_DATA: LParam = the short message. MM_MIM_LONGDATA: LParam = the
// address of the MIDIHDR handed back, with dwBytesRecorded filled in.
constexpr UINT MM_MIM_DATA = 0x3C3;
constexpr UINT MM_MIM_LONGDATA = 0x3C4;

// Ours: told to the windows that watch the devices (midisvc::AddDeviceWatcher)
// when the device lists read otherwise: a device came, went or was renamed,
// or an open device went away or was taken back. WParam and LParam are 0.
// The lists are then read afresh (midiOutGetNumDevs, midiXxxGetDevCapsA);
// the device of an open handle keeps an entry, of the same identity, while
// it is away ("name (absent)"). Sent between two messages, as a timer is,
// once news from the services has settled; posted when a count asked for
// by the program found the change.
constexpr UINT MM_DEVICESCHANGED = 0x3DF;

// MIDIHDR.dwFlags bits.
constexpr DWORD MHDR_DONE = 0x1;      // the device is finished with the header
constexpr DWORD MHDR_PREPARED = 0x2;  // prepared and not yet unprepared
constexpr DWORD MHDR_INQUEUE = 0x4;   // held by the device

// Device capabilities, 8-bit character form. Only szPname is filled with
// meaning: the device's name, at most 31 characters and a terminating zero.
#pragma pack(push, 1)
struct MIDIOUTCAPSA {
    WORD Maker;       // 0xFFFF: not known
    WORD Product;     // 0xFFFF: not known
    UINT Version;     // of our services, major in the high byte
    char szPname[32];
    WORD Kind;        // MOD_MIDIPORT: a port to a device outside the machine
    WORD Voices;      // 0: not a synthesizer
    WORD Polyphony;   // 0: not a synthesizer
    WORD Channels;    // bit n: channel n + 1 is served
    DWORD Features;   // none
};
struct MIDIINCAPSA {
    WORD Maker;
    WORD Product;
    UINT Version;
    char szPname[32];
    DWORD Features;
};
#pragma pack(pop)
using MIDIOUTCAPS = MIDIOUTCAPSA;
using MIDIINCAPS = MIDIINCAPSA;
static_assert(sizeof(MIDIOUTCAPSA) == 52);
static_assert(sizeof(MIDIINCAPSA) == 44);

constexpr WORD MOD_MIDIPORT = 1;

// A buffer of system-exclusive data, passed with the size 64. The caller owns
// lpData and the header; between midiXxxPrepareHeader and
// midiXxxUnprepareHeader the services may keep a pointer to the header, and
// while MHDR_INQUEUE is set the caller must not touch it.
struct MIDIHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD Spare0;
    MIDIHDR* QueueNext;  // the services' own queue link while queued
    DWORD_PTR Spare[3];
};
static_assert(sizeof(MIDIHDR) == 64, "MIDIHDR is passed with the size 64");
using LPMIDIHDR = MIDIHDR*;

// Output.
UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR device, MIDIOUTCAPSA* caps, UINT capsSize);
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT midiOutClose(HMIDIOUT out);
MMRESULT midiOutShortMsg(HMIDIOUT out, DWORD message);
MMRESULT midiOutReset(HMIDIOUT out);
MMRESULT midiOutPrepareHeader(HMIDIOUT out, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutUnprepareHeader(HMIDIOUT out, MIDIHDR* header, UINT headerSize);
MMRESULT midiOutLongMsg(HMIDIOUT out, MIDIHDR* header, UINT headerSize);

// Input.
UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR device, MIDIINCAPSA* caps, UINT capsSize);
MMRESULT midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT midiInClose(HMIDIIN in);
MMRESULT midiInStart(HMIDIIN in);
MMRESULT midiInStop(HMIDIIN in);
MMRESULT midiInReset(HMIDIIN in);
MMRESULT midiInPrepareHeader(HMIDIIN in, MIDIHDR* header, UINT headerSize);
MMRESULT midiInUnprepareHeader(HMIDIIN in, MIDIHDR* header, UINT headerSize);
MMRESULT midiInAddBuffer(HMIDIIN in, MIDIHDR* header, UINT headerSize);

namespace midisvc {
// Whether what is sent to `out` comes straight back from `in` (both open, on
// one loopback such as the kernel's "Midi Through"): forwarding input to
// such an output would go round for ever.
bool OutputFeedsInput(HMIDIOUT out, HMIDIIN in);

// Following the devices while the program runs.
//
// An open handle follows its device by identity, not by place in the list:
// a change elsewhere leaves it alone. When its device goes away the handle
// stays open and valid; the device is let go (no thread of a back end is
// left waiting for it), sends answer MMSYSERR_NODRIVER, notes it had
// sounding are forgotten, and input stops. When a device of the same
// identity is listed again it is opened under the same handle at once.
// Opening the entry of a device that is away gives a handle that waits for
// it in the same way.

// Starts following the installed back end's services (IBackend::Watch):
// once, at start-up, after ReachServersEarly.
void WatchDevices();
// Windows told MM_DEVICESCHANGED from now on (a window handle, as given to
// midiInOpen); a window that is destroyed is simply no longer told.
void AddDeviceWatcher(DWORD_PTR window);
void RemoveDeviceWatcher(DWORD_PTR window);
// Whether the device of an open handle is there (false for a handle that is
// not open).
bool DevicePresent(HMIDIOUT out);
bool DevicePresent(HMIDIIN in);
// What stays the same of device `device` of the current list while it goes
// away and comes back: empty past the end of the list.
std::string OutputIdentity(UINT device);
std::string InputIdentity(UINT device);
}  // namespace midisvc

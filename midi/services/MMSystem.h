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

// MIDIHDR.dwFlags bits.
constexpr DWORD MHDR_DONE = 0x1;      // the device is finished with the header
constexpr DWORD MHDR_PREPARED = 0x2;  // prepared and not yet unprepared
constexpr DWORD MHDR_INQUEUE = 0x4;   // held by the device

// Device capabilities, 8-bit character form. Only szPname is filled with
// meaning: the device's name, at most 31 characters and a terminating zero.
#pragma pack(push, 1)
struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[32];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[32];
    DWORD dwSupport;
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
    DWORD dwOffset;
    MIDIHDR* lpNext;  // the services' own queue link while queued
    DWORD_PTR reserved;
    DWORD_PTR dwReserved[2];
};
static_assert(sizeof(MIDIHDR) == 64, "MIDIHDR is passed with the size 64");
using LPMIDIHDR = MIDIHDR*;

// Output.
UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc);
MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT midiOutClose(HMIDIOUT hmo);
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutReset(HMIDIOUT hmo);
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiOutLongMsg(HMIDIOUT hmo, MIDIHDR* pmh, UINT cbmh);

// Input.
UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, MIDIINCAPSA* pmic, UINT cbmic);
MMRESULT midiInOpen(HMIDIIN* phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
MMRESULT midiInClose(HMIDIIN hmi);
MMRESULT midiInStart(HMIDIIN hmi);
MMRESULT midiInStop(HMIDIIN hmi);
MMRESULT midiInReset(HMIDIIN hmi);
MMRESULT midiInPrepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiInUnprepareHeader(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);
MMRESULT midiInAddBuffer(HMIDIIN hmi, MIDIHDR* pmh, UINT cbmh);

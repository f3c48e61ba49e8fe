#include "midi/MidiOut.h"

#include <atomic>
#include <thread>

TMidiOut::TMidiOut(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
    ReadDevices();
    FIdentity = Identity(FPort);
}

TMidiOut::~TMidiOut() {
    if (FUsing) CloseStep();
}

// A negative Port reaches the services as a device number no device has.
void TMidiOut::OpenStep() {
    OpenResult = midiOutOpen(&DeviceHandle, static_cast<UINT>(FPort), 0, 0, CALLBACK_NULL);
}

// The services answer MIDIERR_STILLPLAYING only while a long message is
// queued, and ours are sent whole before midiOutLongMsg returns, so this
// loop ends at its first pass.
void TMidiOut::CloseStep() {
    do {
        CloseResult = midiOutClose(DeviceHandle);
    } while (CloseResult == MIDIERR_STILLPLAYING);
}

void TMidiOut::SetUsing(bool value) {
    if (value && !FUsing) OpenStep();
    else if (!value && FUsing) CloseStep();
    FUsing = value;
}

void TMidiOut::SetPort(int index) {
    if (index >= FNumDevs) return;
    if (!FUsing) {
        FPort = index;
        FIdentity = Identity(index);
        return;
    }
    CloseStep();
    FPort = index;
    FIdentity = Identity(index);
    OpenStep();
}

void TMidiOut::Put(vcl::Byte status, vcl::Byte data1, vcl::Byte data2) {
    if (!FUsing) return;
    midiOutShortMsg(DeviceHandle, static_cast<DWORD>(status) | static_cast<DWORD>(data1) << 8 |
                                      static_cast<DWORD>(data2) << 16);
}

// Whatever is written, one test note sounds: note-on, channel 1, note 52,
// velocity 110, with no note-off.
void TMidiOut::Playnote(bool value) {
    (void)value;
    if (FUsing) midiOutShortMsg(DeviceHandle, 0x6E3490);
}

bool TMidiOut::GetFake() { return false; }

void TMidiOut::Reset() {
    if (FUsing) midiOutReset(DeviceHandle);
}

void TMidiOut::SysEx(char* data, int length) {
    if (!FUsing || length < 3) return;
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = static_cast<DWORD>(length);
    header.dwUser = 0;
    header.dwFlags = 0;
    // A header the device did not take never becomes done: waiting for it
    // would hang, so only a header the device accepted is waited for.
    if (midiOutPrepareHeader(DeviceHandle, &header, sizeof header) != MMSYSERR_NOERROR) return;
    if (midiOutLongMsg(DeviceHandle, &header, sizeof header) == MMSYSERR_NOERROR) {
        // The device sets MHDR_DONE from its own context; read it afresh.
        std::atomic_ref<DWORD> flags(header.dwFlags);
        while (!(flags.load() & MHDR_DONE)) std::this_thread::yield();
    }
    midiOutUnprepareHeader(DeviceHandle, &header, sizeof header);
}

void TMidiOut::ReadDevices() {
    FNumDevs = FDevices.Read(midiOutGetNumDevs, midiOutGetDevCapsA, midisvc::OutputIdentity, Caps);
}

const std::string& TMidiOut::Identity(int i) const { return FDevices.Identity(i); }

void TMidiOut::UpdateDevices() {
    ReadDevices();
    FPort = FDevices.Find(FIdentity);
}

namespace MidiOut {
void Register() { vcl::RegisterComponents("Custom components", {"TMidiOut"}); }
}  // namespace MidiOut

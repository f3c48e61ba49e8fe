#include "midi/MidiIn.h"

namespace {
constexpr UINT kHeaderSize = sizeof(MIDIHDR);
}  // namespace

TMidiIn::TMidiIn(vcl::TComponent* AOwner) : vcl::TWinControl(AOwner) {
    Closing = false;
    FUseShort = true;
    FUseSysEx = true;
    SysExBuffer = new char[kBuffers * kBufferSize]();
    SysExHeaders = new MIDIHDR[kBuffers]();
    SetVisible(false);
    ControlStyle |= vcl::csNoStdEvents;
    ReadDevices();
    FIdentity = Identity(FPort);
}

TMidiIn::~TMidiIn() {
    if (FUsing) UnPrepare();
    delete[] SysExBuffer;
    delete[] SysExHeaders;
    SysExBuffer = nullptr;
    SysExHeaders = nullptr;
}

void TMidiIn::Dispatch(vcl::TMessage& message) {
    switch (message.Msg) {
        case MM_MIM_DATA: ShortIn(message); break;
        case MM_MIM_LONGDATA: LongIn(message); break;
        default: vcl::TWinControl::Dispatch(message); break;
    }
}

void TMidiIn::SetUsing(bool value) {
    if (value && !FUsing) Prepare();
    else if (!value && FUsing) UnPrepare();
    FUsing = value;
}

void TMidiIn::SetPort(int index) {
    if (index >= FNumDevs) return;
    if (!FUsing) {
        FPort = index;
        FIdentity = Identity(index);
        return;
    }
    UnPrepare();
    FPort = index;
    FIdentity = Identity(index);
    Prepare();
}

void TMidiIn::SetUseShort(bool value) { FUseShort = value; }

void TMidiIn::SetUseSysEx(bool value) { FUseSysEx = value; }

// A negative Port reaches the services as a device number no device has.
void TMidiIn::Prepare() {
    const vcl::HWND window = Handle();
    OpenResult = midiInOpen(&DeviceHandle, static_cast<UINT>(FPort), window, 0, CALLBACK_WINDOW);
    midiInStart(DeviceHandle);
    PrepSysEx();
}

// Buffers still on their way back from the previous device (the reset's
// notices, not yet handled) are queued on this one by LongIn. Every other
// buffer is queued here: after a failed first open, or after the port was
// closed and the notices were handled while Closing, nothing else would
// ever give this device a buffer.
void TMidiIn::PrepSysEx() {
    Closing = false;
    for (int i = 0; i < kBuffers; ++i) {
        MIDIHDR& h = SysExHeaders[i];
        h.lpData = SysExBuffer + kBufferSize * i;
        h.dwBufferLength = kBufferSize;
        h.dwFlags = 0;
        midiInPrepareHeader(DeviceHandle, &h, kHeaderSize);
        if (!FWithDevice[i]) FWithDevice[i] = midiInAddBuffer(DeviceHandle, &h, kHeaderSize) == MMSYSERR_NOERROR;
    }
    BuffersAdded = true;
}

void TMidiIn::UnPrepare() {
    Closing = true;
    midiInStop(DeviceHandle);
    midiInReset(DeviceHandle);  // posts a long-data notice for every queued buffer
    UnPrepSysEx();
    CloseResult = midiInClose(DeviceHandle);
}

void TMidiIn::UnPrepSysEx() {
    for (int i = 0; i < kBuffers; ++i) midiInUnprepareHeader(DeviceHandle, &SysExHeaders[i], kHeaderSize);
}

void TMidiIn::ShortIn(vcl::TMessage& message) {
    if (!OnShort || !FUseShort) return;
    const auto m = static_cast<std::uint32_t>(message.LParam);
    OnShort(this, static_cast<vcl::Byte>(m), static_cast<vcl::Byte>(m >> 8), static_cast<vcl::Byte>(m >> 16));
}

int TMidiIn::HeaderIndex(std::intptr_t address) const {
    for (int i = 0; i < kBuffers; ++i)
        if (reinterpret_cast<std::intptr_t>(&SysExHeaders[i]) == address) return i;
    return -1;
}

void TMidiIn::LongIn(vcl::TMessage& message) {
    // Only our own headers come back to us; anything else is not ours to touch.
    const int i = HeaderIndex(message.LParam);
    if (i < 0) return;
    FWithDevice[i] = false;
    if (Closing) return;
    MIDIHDR& h = SysExHeaders[i];
    if (OnSysEx && FUseSysEx) OnSysEx(this, h.lpData, static_cast<int>(h.dwBytesRecorded));
    // The handler may have moved the port, whose reopening queued this
    // buffer already.
    if (FWithDevice[i]) return;
    h.dwFlags = 0;
    midiInPrepareHeader(DeviceHandle, &h, kHeaderSize);
    FWithDevice[i] = midiInAddBuffer(DeviceHandle, &h, kHeaderSize) == MMSYSERR_NOERROR;
}

void TMidiIn::ReadDevices() {
    FNumDevs = FDevices.Read(midiInGetNumDevs, midiInGetDevCapsA, midisvc::InputIdentity, Caps);
}

const std::string& TMidiIn::Identity(int i) const { return FDevices.Identity(i); }

void TMidiIn::UpdateDevices() {
    ReadDevices();
    FPort = FDevices.Find(FIdentity);
}

namespace MidiIn {
void Register() { vcl::RegisterComponents("Custom components", {"TMidiIn"}); }
}  // namespace MidiIn

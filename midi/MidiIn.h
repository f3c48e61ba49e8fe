// A MIDI input port: an invisible windowed control that owns one input
// device. The device services deliver each short message and each filled
// system-exclusive buffer to its window as notices; Dispatch turns them into
// OnShort and OnSysEx on the UI thread.
#pragma once

#include "midi/services/MMSystem.h"
#include "vcl/Controls.h"

using TShortEvent = vcl::TEvent<vcl::TObject*, vcl::Byte, vcl::Byte, vcl::Byte>;
using TSysExEvent = vcl::TEvent<vcl::TObject*, char*, int>;

class TMidiIn : public vcl::TWinControl {
public:
    explicit TMidiIn(vcl::TComponent* AOwner);
    ~TMidiIn() override;

    void Dispatch(vcl::TMessage& message) override;

    // Published: Using, Port, NumDevs, OnShort, OnSysEx, UseShort, UseSysEx.
    bool Using() const { return FUsing; }
    void SetUsing(bool value);
    int Port() const { return FPort; }
    void SetPort(int index);
    int NumDevs() const { return FNumDevs; }
    bool UseShort() const { return FUseShort; }
    void SetUseShort(bool value);
    bool UseSysEx() const { return FUseSysEx; }
    void SetUseSysEx(bool value);

    void ShortIn(vcl::TMessage& message);
    void LongIn(vcl::TMessage& message);
    void Prepare();
    void UnPrepare();
    void PrepSysEx();
    void UnPrepSysEx();

    static constexpr int kBuffers = 4;
    static constexpr int kBufferSize = 512;

    char* SysExBuffer = nullptr;  // kBuffers x kBufferSize bytes, owned

private:
    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;
    bool FUseShort = false;
    bool FUseSysEx = false;

public:
    TShortEvent OnShort;
    TSysExEvent OnSysEx;
    HMIDIIN DeviceHandle = nullptr;
    MIDIHDR* SysExHeaders = nullptr;  // kBuffers headers, owned
    MIDIINCAPS Caps[12] = {};
    MMRESULT OpenResult = 0;
    MMRESULT CloseResult = 0;
    bool Closing = false;
    bool BuffersAdded = false;

private:
    // Buffer i is with a device, or on its way back in a notice not yet
    // handled. A reopened device gets every buffer that is not.
    bool FWithDevice[kBuffers] = {};
    int HeaderIndex(std::intptr_t address) const;
};

namespace MidiIn {
// Puts TMidiIn on the designer's palette; the running program never calls it.
void Register();
}  // namespace MidiIn

// A MIDI input port: an invisible windowed control that owns one input
// device. The device services deliver each short message and each filled
// system-exclusive buffer to its window as notices; Dispatch turns them into
// OnShort and OnSysEx on the UI thread.
#pragma once

#include <string>

#include "midi/PortDevices.h"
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
    // Reads the device list afresh (NumDevs, Caps), as the services list
    // the devices now, and moves Port to wherever its device's entry went:
    // the device is followed by what it is, not by its place. A device no
    // longer listed leaves Port at -1. Nothing is opened, closed or sent.
    void UpdateDevices();
    // What stays the same of device i of the list while it comes and goes
    // (empty past the list).
    const std::string& Identity(int i) const;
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
    // The list as last read, and what the device Port names is known by
    // (kept while that device is not listed, for when it comes back).
    TPortDevices<MIDIINCAPS> FDevices;
    std::string FIdentity;
    void ReadDevices();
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

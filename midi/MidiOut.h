// A MIDI output port: a non-visual component that owns one output device.
#pragma once

#include <string>

#include "midi/PortDevices.h"
#include "midi/services/MMSystem.h"
#include "vcl/Controls.h"

class TMidiOut : public vcl::TComponent {
public:
    explicit TMidiOut(vcl::TComponent* AOwner);
    ~TMidiOut() override;

    // Published: Using, Port, PlayNote, NumDevs.
    bool Using() const { return FUsing; }
    void SetUsing(bool value);
    int Port() const { return FPort; }
    void SetPort(int index);
    bool PlayNote() { return GetFake(); }
    void Playnote(bool value);
    bool GetFake();
    int NumDevs() const { return FNumDevs; }
    // Reads the device list afresh (NumDevs, Caps), as the services list
    // the devices now, and moves Port to wherever its device's entry went:
    // the device is followed by what it is, not by its place. A device no
    // longer listed leaves Port at -1. Nothing is opened, closed or sent.
    void UpdateDevices();
    // What stays the same of device i of the list while it comes and goes
    // (empty past the list).
    const std::string& Identity(int i) const;

    void Put(vcl::Byte status, vcl::Byte data1, vcl::Byte data2);
    void Reset();
    void SysEx(char* data, int length);

private:
    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;
    // The list as last read, and what the device Port names is known by
    // (kept while that device is not listed, for when it comes back).
    TPortDevices<MIDIOUTCAPS> FDevices;
    std::string FIdentity;
    void ReadDevices();

public:
    HMIDIOUT DeviceHandle = nullptr;
    MIDIOUTCAPS Caps[12] = {};
    MMRESULT OpenResult = 0;
    MMRESULT CloseResult = 0;

private:
    void OpenStep();
    void CloseStep();
};

namespace MidiOut {
// Puts TMidiOut on the designer's palette; the running program never calls it.
void Register();
}  // namespace MidiOut

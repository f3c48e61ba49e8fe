// A MIDI output port: a non-visual component that owns one output device.
#pragma once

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

    void Put(vcl::Byte status, vcl::Byte data1, vcl::Byte data2);
    void Reset();
    void SysEx(char* data, int length);

private:
    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;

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

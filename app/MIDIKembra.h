// The main window: the output keyboard with its channel, program and Reset
// controls, the input keyboard with its read-outs, the two device lists, Thru
// and About.
#pragma once

#include <bitset>
#include <vector>

#include "controls/Classic.h"
#include "controls/GXLed.h"
#include "controls/Keyboard.h"
#include "controls/Label3D.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "vcl/CSpin.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// Key k of either keyboard is MIDI note k + kNoteOffset: key 0 is note 24,
// the seven octaves reach note 107.
constexpr int kNoteOffset = 24;
// The velocity of every note the output keyboard plays, and the release
// velocity of its note offs; it does not depend on how a key was pressed.
constexpr unsigned char kPlayVelocity = 112;

class TForm1 : public vcl::TForm {
public:
    explicit TForm1(vcl::TComponent* AOwner);
    ~TForm1() override;

    TMidiIn* MidiIn1;
    vcl::TPanel* Panel1;
    TKeyboard* Keyboard1;
    TMidiOut* MidiOut1;
    TLabel3D* Label3D1;
    vcl::TPanel* Panel2;
    TKeyboard* Keyboard2;
    TLabel3D* Label3D2;
    vcl::TBevel* Bevel1;
    vcl::TBevel* Bevel2;
    TClassic* Classic1;
    vcl::TStaticText* StaticText1;
    vcl::TLabel* Label1;
    vcl::TLabel* Label2;
    vcl::TStaticText* StaticText2;
    vcl::TCSpinEdit* CSpinEdit1;
    vcl::TStaticText* StaticText3;
    TGXLed* GXLed1;
    vcl::TStaticText* StaticText4;
    vcl::TStaticText* StaticText5;
    vcl::TLabel* Label3;
    vcl::TStaticText* StaticText6;
    vcl::TLabel* Label4;
    vcl::TComboBox* ComboBox1;
    vcl::TComboBox* ComboBox2;
    vcl::TStaticText* StaticText7;
    vcl::TCSpinEdit* CSpinEdit2;
    vcl::TCheckBox* CheckBox1;
    TClassic* Classic2;
    vcl::TStaticText* StaticText8;

    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void MidiIn1Short(vcl::TObject* Sender, unsigned char Status, unsigned char First, unsigned char Second);
    void Keyboard1KeyOn(vcl::TObject* Sender, int Key, vcl::TMouseButton Button, vcl::TShiftState Shift);
    void Keyboard1KeyOff(vcl::TObject* Sender, int Key, vcl::TMouseButton Button, vcl::TShiftState Shift);
    void Classic1Click(vcl::TObject* Sender);
    void ComboBox1Change(vcl::TObject* Sender);
    void ComboBox2Change(vcl::TObject* Sender);
    void CSpinEdit2Change(vcl::TObject* Sender);
    void Classic2Click(vcl::TObject* Sender);

    // The device services tell the window that the device lists changed.
    void Dispatch(vcl::TMessage& message) override;

private:
    // Both lists follow the services: rebuilt from the ports, the same
    // devices selected wherever their entries went; the open devices are
    // not touched. An input whose device went away leaves nothing lit.
    void DevicesChanged();
    void FillList(vcl::TComboBox* list, const char* const* names, int count, int port,
                  const std::vector<std::string>& oldIdentities, const std::vector<std::string>& newIdentities);
    // The input's device went away: its note offs and pedal release will
    // never come, so what they would have ended is ended here.
    void InputGone();
    // Note offs and damper releases on the output for what Thru forwarded
    // and left sounding.
    void EndThru();

    // Whether the devices were there at the last look.
    bool FInputPresent = false, FOutputPresent = false;
    // Notes the input lit on Keyboard2 and has not unlit.
    std::bitset<128> FInputLit;
    // What Thru forwarded and left sounding on the output: notes on per
    // channel, and the damper pedal held per channel.
    std::bitset<128> FThruNotes[16];
    std::bitset<16> FThruDamper;

    // The channel of the last note on the output keyboard sent (1 to 16),
    // 0 before the first: the keyboard sounds one note at a time.
    int FKeyChannel = 0;
};

extern TForm1* Form1;

// The caption of StaticText8, with the contact address.
extern const char* const kContactNote;

#include "app/MIDIKembra.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/Icon.h"
#include "app/Settings.h"
#include "app/about.h"

using namespace vcl;

TForm1* Form1 = nullptr;

const char* const kContactNote =
    "If you have any MIDI problem with this \"test\" proggy please, contact me at: " KEMBRA_CONTACT_ADDRESS
    " and give me the details.";

namespace {

TFont WindowFont() {
    TFont f;
    f.Name = "MS Sans Serif";
    f.Height = 11;
    f.Style = 0;
    f.Color = clWindowText;
    return f;
}

TFont BoldFont() {
    TFont f = WindowFont();
    f.Style = fsBold;
    return f;
}

TFont SmallFont() {
    TFont f = WindowFont();
    f.Name = "Small Fonts";
    f.Height = 9;
    return f;
}

template <class T>
T* Make(TForm1* owner, TWinControl* parent, int l, int t, int w, int h) {
    T* c = new T(owner);
    c->SetParent(parent);
    c->SetBounds(l, t, w, h);
    return c;
}

// A static text centred in a sunken frame, in the window font.
TStaticText* SunkenText(TForm1* owner, TWinControl* parent, int l, int t, int w, int h, const char* caption,
                        int tabOrder) {
    auto* s = Make<TStaticText>(owner, parent, l, t, w, h);
    s->SetAlignment(taCenter);
    s->SetAutoSize(false);
    s->SetBorderStyle(sbsSunken);
    s->SetFont(WindowFont());
    s->SetCaption(caption);
    s->TabOrder = tabOrder;
    return s;
}

// A read-out: centred bold number on the parent's colour.
TLabel* ReadOut(TForm1* owner, TWinControl* parent, int l, int t, int w, int h, const char* caption) {
    auto* r = Make<TLabel>(owner, parent, l, t, w, h);
    r->SetAlignment(taCenter);
    r->SetAutoSize(false);
    r->SetFont(BoldFont());
    r->SetCaption(caption);
    return r;
}

void PanelLook(TPanel* p, int tabOrder) {
    p->SetBevelOuter(bvLowered);
    p->SetBevelInner(bvRaised);
    p->SetBorderWidth(1);
    p->SetColor(clBtnFace);
    p->TabOrder = tabOrder;
}

void HeadingLook(TLabel3D* l, const char* caption) {
    l->SetFont(BoldFont());
    l->SetColor1(clWindowText);
    l->SetColor2(clWhite);
    l->SetBorder(false);
    l->SetBorderType(false);
    l->SetCaption(caption);
}

void SpinLook(TCSpinEdit* s, int minValue, int maxValue, int tabOrder) {
    s->SetMinValue(minValue);
    s->SetMaxValue(maxValue);
    s->SetValue(1);
    s->TabStop = true;
    s->SetFont(SmallFont());
    s->SetParentColor(false);
    s->TabOrder = tabOrder;
}

// The key width is set before the size: the keyboard holds its width to whole
// octaves of its key width, and 540 pixels are seven octaves of 11-pixel keys
// but only six of the default 12-pixel ones.
TKeyboard* MakeKeyboard(TForm1* owner, TWinControl* parent) {
    auto* k = new TKeyboard(owner);
    k->SetParent(parent);
    k->SetKeyWidth(11);
    k->SetBlackOff(1);
    k->SetBlackLow(12);
    k->SetBounds(7, 27, 540, 43);
    return k;
}

void DeviceList(TComboBox* c, int tabOrder) {
    c->Style = csDropDownList;
    c->SetItemHeight(13);
    c->TabOrder = tabOrder;
}

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    Name = "Form1";
    SetCaption("MIDI Kembra");
    BorderStyle = bsSingle;
    BorderIcons = biSystemMenu | biMinimize;
    SetClientWidth(563);
    SetClientHeight(227);
    SetLeft(75);
    SetTop(149);
    SetColor(clWindow);
    SetFont(WindowFont());
    PixelsPerInch = 96;
    LoadAppIcon(Icon);

    // Created in this order: later siblings are drawn over earlier ones.
    Panel1 = Make<TPanel>(this, this, 4, 35, 555, 77);
    PanelLook(Panel1, 0);

    Label3D1 = Make<TLabel3D>(this, Panel1, 8, 3, 103, 21);
    HeadingLook(Label3D1, "Output Keyboard");

    Bevel1 = Make<TBevel>(this, Panel1, 7, 6, 107, 16);

    Keyboard1 = MakeKeyboard(this, Panel1);
    Keyboard1->SetSepar(true);
    Keyboard1->SetBlackZone(8);
    Keyboard1->Cursor = crHandPoint;
    Keyboard1->OnKeyOn = Method(this, &TForm1::Keyboard1KeyOn);
    Keyboard1->OnKeyOff = Method(this, &TForm1::Keyboard1KeyOff);

    Classic1 = Make<TClassic>(this, Panel1, 120, 4, 50, 19);
    Classic1->SetCaption("Reset");
    Classic1->SetAutoBorder(false);
    Classic1->SetFocusRect(false);
    Classic1->SetFont3D(true);
    Classic1->SetColor(clScrollBar);
    Classic1->OnClick = Method(this, &TForm1::Classic1Click);

    CSpinEdit1 = Make<TCSpinEdit>(this, Panel1, 237, 5, 39, 19);
    SpinLook(CSpinEdit1, 1, 16, 0);

    StaticText3 = SunkenText(this, Panel1, 180, 6, 51, 16, "Channel:", 3);
    StaticText7 = SunkenText(this, Panel1, 282, 6, 51, 16, "Program:", 4);

    CSpinEdit2 = Make<TCSpinEdit>(this, Panel1, 339, 5, 39, 19);
    SpinLook(CSpinEdit2, 0, 127, 5);
    CSpinEdit2->OnChange = Method(this, &TForm1::CSpinEdit2Change);

    Panel2 = Make<TPanel>(this, this, 4, 116, 555, 77);
    PanelLook(Panel2, 1);

    Label3D2 = Make<TLabel3D>(this, Panel2, 9, 3, 93, 21);
    HeadingLook(Label3D2, "Input Keyboard");

    Bevel2 = Make<TBevel>(this, Panel2, 7, 6, 98, 16);

    Label1 = ReadOut(this, Panel2, 161, 7, 33, 13, "127");
    Label2 = ReadOut(this, Panel2, 250, 7, 32, 13, "127");

    GXLed1 = Make<TGXLed>(this, Panel2, 370, 6, 34, 14);

    Label3 = ReadOut(this, Panel2, 448, 6, 28, 13, "0");
    Label4 = ReadOut(this, Panel2, 519, 6, 29, 13, "0");

    Keyboard2 = MakeKeyboard(this, Panel2);
    Keyboard2->SetColorWKeyOns(clRed);
    Keyboard2->SetColorBKeyOns(clRed);

    StaticText1 = SunkenText(this, Panel2, 109, 6, 51, 16, "Velo On:", 1);
    StaticText2 = SunkenText(this, Panel2, 198, 6, 51, 16, "Velo Off:", 2);
    StaticText4 = SunkenText(this, Panel2, 288, 5, 77, 16, "Damper pedal:", 3);
    StaticText5 = SunkenText(this, Panel2, 412, 5, 35, 16, "Bend:", 4);
    StaticText6 = SunkenText(this, Panel2, 482, 5, 34, 16, "Mod:", 5);

    MidiIn1 = Make<TMidiIn>(this, this, 296, 147, 26, 34);
    MidiIn1->OnShort = Method(this, &TForm1::MidiIn1Short);

    ComboBox1 = Make<TComboBox>(this, this, 4, 7, 177, 21);
    DeviceList(ComboBox1, 3);
    ComboBox1->OnChange = Method(this, &TForm1::ComboBox1Change);

    ComboBox2 = Make<TComboBox>(this, this, 4, 199, 181, 21);
    DeviceList(ComboBox2, 4);
    ComboBox2->OnChange = Method(this, &TForm1::ComboBox2Change);

    CheckBox1 = Make<TCheckBox>(this, this, 193, 200, 60, 20);
    CheckBox1->SetCaption("Thru");
    CheckBox1->SetChecked(true);
    CheckBox1->TabOrder = 5;

    Classic2 = Make<TClassic>(this, this, 495, 4, 62, 26);
    Classic2->SetCaption("About...");
    Classic2->SetFont(BoldFont());
    Classic2->SetColor(clScrollBar);
    Classic2->OnClick = Method(this, &TForm1::Classic2Click);

    StaticText8 = Make<TStaticText>(this, this, 187, 2, 301, 30);
    StaticText8->SetAlignment(taCenter);
    StaticText8->SetAutoSize(false);
    StaticText8->SetBorderStyle(sbsSunken);
    StaticText8->SetCaption(kContactNote);
    StaticText8->TabOrder = 7;

    MidiOut1 = new TMidiOut(this);

    OnCreate = Method(this, &TForm1::FormCreate);
    OnDestroy = Method(this, &TForm1::FormDestroy);
}

TForm1::~TForm1() {
    // The ports must be closed while both still exist: the owner frees the
    // controls only after this.
    DoDestroy();
}

void TForm1::FormCreate(TObject*) {
    MidiIn1->SetUsing(true);
    MidiOut1->SetUsing(true);
    for (int i = 0; i < MidiOut1->NumDevs(); ++i) ComboBox1->Items.Add(MidiOut1->Caps[i].szPname);
    for (int i = 0; i < MidiIn1->NumDevs(); ++i) ComboBox2->Items.Add(MidiIn1->Caps[i].szPname);
    ComboBox1->SetItemIndex(MidiOut1->Port());
    ComboBox2->SetItemIndex(MidiIn1->Port());
    FInputPresent = midisvc::DevicePresent(MidiIn1->DeviceHandle);
    FOutputPresent = midisvc::DevicePresent(MidiOut1->DeviceHandle);
    midisvc::AddDeviceWatcher(Handle());
}

void TForm1::FormDestroy(TObject*) {
    midisvc::RemoveDeviceWatcher(Handle());
    MidiIn1->SetUsing(false);
    MidiOut1->SetUsing(false);
}

namespace {

// The read-outs show a byte, or a byte less 64: each text is made once
// rather than with every message.
const std::string& Decimal(int v) {
    static const auto texts = [] {
        std::array<std::string, 256 + 64> t;
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::to_string(static_cast<int>(i) - 64);
        return t;
    }();
    return texts[static_cast<std::size_t>(v + 64)];
}

}  // namespace

void TForm1::MidiIn1Short(TObject*, unsigned char Status, unsigned char First, unsigned char Second) {
    // A note on of velocity 0 is a note off (MIDI 1.0; most keyboards end
    // their notes so), but "Velo On" shows it: that a device ends notes this
    // way is worth seeing, and "Velo Off" keeps the last real release.
    if (Status >= 0x90 && Status <= 0x9F) {
        if (Second != 0) Keyboard2->KeyOn(static_cast<int>(First) - kNoteOffset);
        else Keyboard2->KeyOff(static_cast<int>(First) - kNoteOffset);
        FInputLit.set(First & 0x7F, Second != 0);
        Label1->SetCaption(Decimal(Second));
    }
    if (Status >= 0x80 && Status <= 0x8F) {
        Keyboard2->KeyOff(static_cast<int>(First) - kNoteOffset);
        FInputLit.reset(First & 0x7F);
        Label2->SetCaption(Decimal(Second));
    }
    if (Status >= 0xB0 && Status <= 0xBF) {
        if (First == 64) GXLed1->SetStatus(Second != 0);
        if (First == 1) Label4->SetCaption(Decimal(Second));
    }
    if (Status >= 0xE0 && Status <= 0xEF) Label3->SetCaption(Decimal(static_cast<int>(Second) - 64));
    // Never into a loopback that hands the message straight back to this
    // input: it would go round for ever.
    if (CheckBox1->Checked() && !midisvc::OutputFeedsInput(MidiOut1->DeviceHandle, MidiIn1->DeviceHandle)) {
        MidiOut1->Put(Status, First, Second);
        const unsigned kind = Status & 0xF0u, ch = Status & 0x0Fu;
        if (kind == 0x90) FThruNotes[ch].set(First & 0x7F, Second != 0);
        else if (kind == 0x80) FThruNotes[ch].reset(First & 0x7F);
        else if (kind == 0xB0 && First == 64) FThruDamper.set(ch, Second != 0);
        // All Sound Off, All Notes Off.
        else if (kind == 0xB0 && (First == 120 || First == 123)) FThruNotes[ch].reset();
    }
}

void TForm1::EndThru() {
    for (unsigned ch = 0; ch < 16; ++ch) {
        for (unsigned note = 0; note < 128; ++note)
            if (FThruNotes[ch].test(note))
                MidiOut1->Put(static_cast<unsigned char>(0x80 | ch), static_cast<unsigned char>(note), 64);
        if (FThruDamper.test(ch)) MidiOut1->Put(static_cast<unsigned char>(0xB0 | ch), 64, 0);
        FThruNotes[ch].reset();
    }
    FThruDamper.reset();
}

void TForm1::InputGone() {
    for (int note = 0; note < 128; ++note)
        if (FInputLit.test(static_cast<std::size_t>(note))) Keyboard2->KeyOff(note - kNoteOffset);
    FInputLit.reset();
    GXLed1->SetStatus(false);
    EndThru();
}

void TForm1::Dispatch(TMessage& message) {
    if (message.Msg == MM_DEVICESCHANGED) DevicesChanged();
    else TForm::Dispatch(message);
}

namespace {

template <class Port>
std::vector<std::string> Identities(const Port* p) {
    std::vector<std::string> ids;
    for (int i = 0; i < p->NumDevs(); ++i) ids.push_back(p->Identity(i));
    return ids;
}

}  // namespace

void TForm1::FillList(TComboBox* list, const char* const* names, int count, int port,
                      const std::vector<std::string>& oldIdentities, const std::vector<std::string>& newIdentities) {
    std::vector<std::string> items(names, names + count);
    std::vector<int> moved;
    for (const std::string& id : oldIdentities) {
        const auto at = std::find(newIdentities.begin(), newIdentities.end(), id);
        moved.push_back(id.empty() || at == newIdentities.end() ? -1 : static_cast<int>(at - newIdentities.begin()));
    }
    list->ReplaceItems(std::move(items), port, moved);
}

void TForm1::DevicesChanged() {
    const std::vector<std::string> oldOut = Identities(MidiOut1), oldIn = Identities(MidiIn1);
    MidiOut1->UpdateDevices();
    MidiIn1->UpdateDevices();
    const char* outNames[12];
    const char* inNames[12];
    for (int i = 0; i < MidiOut1->NumDevs(); ++i) outNames[i] = MidiOut1->Caps[i].szPname;
    for (int i = 0; i < MidiIn1->NumDevs(); ++i) inNames[i] = MidiIn1->Caps[i].szPname;
    FillList(ComboBox1, outNames, MidiOut1->NumDevs(), MidiOut1->Port(), oldOut, Identities(MidiOut1));
    FillList(ComboBox2, inNames, MidiIn1->NumDevs(), MidiIn1->Port(), oldIn, Identities(MidiIn1));
    // An output that went away took what Thru left sounding with it: one
    // that comes back starts silent.
    const bool output = midisvc::DevicePresent(MidiOut1->DeviceHandle);
    if (FOutputPresent && !output) {
        for (auto& notes : FThruNotes) notes.reset();
        FThruDamper.reset();
    }
    FOutputPresent = output;
    const bool input = midisvc::DevicePresent(MidiIn1->DeviceHandle);
    if (FInputPresent && !input) InputGone();
    FInputPresent = input;
}

namespace {

// While the user types, a spin edit can report a value outside its range.
// Sending it raw would change the kind of message (channel 17 would turn a
// note on into polyphonic pressure), so the value is held to the range.
int Channel(TCSpinEdit* s) { return std::clamp(s->Value(), 1, 16); }

}  // namespace

namespace {

// The MIDI note of a key of the output keyboard; -1 for a key whose note
// would fall outside 0 to 127 (a press far beside the keyboard, while the
// mouse is captured, maps to such a key).
int NoteOf(int key) {
    const int note = key + kNoteOffset;
    return note >= 0 && note <= 127 ? note : -1;
}

}  // namespace

void TForm1::Keyboard1KeyOn(TObject*, int Key, TMouseButton, TShiftState) {
    const int note = NoteOf(Key);
    if (note < 0) return;  // nothing to play, and nothing to light
    FKeyChannel = Channel(CSpinEdit1);
    MidiOut1->Put(static_cast<unsigned char>(0x90 + FKeyChannel - 1), static_cast<unsigned char>(note), kPlayVelocity);
    Keyboard1->KeyOn(Key);
}

// The note off goes out on the channel its note on went out on: a channel
// typed while the key is held would otherwise leave the note sounding.
void TForm1::Keyboard1KeyOff(TObject*, int Key, TMouseButton, TShiftState) {
    const int note = NoteOf(Key);
    if (note < 0) return;
    const int channel = FKeyChannel ? FKeyChannel : Channel(CSpinEdit1);
    MidiOut1->Put(static_cast<unsigned char>(0x80 + channel - 1), static_cast<unsigned char>(note), kPlayVelocity);
    Keyboard1->KeyOff(Key);
}

void TForm1::Classic1Click(TObject*) { MidiOut1->Reset(); }

// What Thru left sounding is ended on the device it went to, before the
// port leaves it.
void TForm1::ComboBox1Change(TObject*) {
    EndThru();
    MidiOut1->SetPort(ComboBox1->ItemIndex());
    FOutputPresent = midisvc::DevicePresent(MidiOut1->DeviceHandle);
}

// The old input's note offs will go to a device nobody listens to.
void TForm1::ComboBox2Change(TObject*) {
    EndThru();
    MidiIn1->SetPort(ComboBox2->ItemIndex());
    FInputPresent = midisvc::DevicePresent(MidiIn1->DeviceHandle);
}

void TForm1::CSpinEdit2Change(TObject*) {
    MidiOut1->Put(0xC0, static_cast<unsigned char>(std::clamp(CSpinEdit2->Value(), 0, 127)), 0);
}

void TForm1::Classic2Click(TObject*) { Form2->ShowModal(); }

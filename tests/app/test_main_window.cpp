// The main window at start-up and exit: its frame and layout, the device
// lists and what picking in them does to the ports, the start values, the
// contact note, and the order in which the ports close.
#include <memory>
#include <string>
#include <vector>

#include "midi/services/Backend.h"
#include "tests/app/fixture.h"

namespace apptest {
namespace {

using MainWindow = App;

// Copies the entries into a vector, so that a whole list, its order included, is compared in one
// EXPECT_EQ.
std::vector<std::string> ItemsOf(const TComboBox* c) { return {c->Items.begin(), c->Items.end()}; }

TEST_F(MainWindow, FrameAndTitle) {
    Start();
    // The version number belongs to the application title only; the window's caption two lines
    // down goes without it.
    EXPECT_EQ(Application->Title, "MIDI Kembra 1.0");
    EXPECT_EQ(Application->MainForm(), Form1);
    EXPECT_EQ(Form1->Caption(), "MIDI Kembra");
    EXPECT_EQ(Form1->ClientWidth(), 563);
    EXPECT_EQ(Form1->ClientHeight(), 227);
    // The drawing surface is as large as the client area, so a position on the form is also the
    // index of a pixel. The tests that read pixels rely on this.
    EXPECT_EQ(Form1->Surface().Width(), 563);
    EXPECT_EQ(Form1->Surface().Height(), 227);
    EXPECT_EQ(Form1->Left(), 75);
    EXPECT_EQ(Form1->Top(), 149);
    EXPECT_EQ(Form1->PixelsPerInch, 96);
    EXPECT_EQ(Form1->BorderStyle, bsSingle);
    EXPECT_EQ(Form1->BorderIcons, biSystemMenu | biMinimize);
    EXPECT_TRUE(Form1->Visible());
    // The second form exists from the start but stays hidden.
    EXPECT_FALSE(Form2->Visible());
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MainWindow, EveryControlAtItsPlaceInCreationOrder) {
    Start();
    TForm1* f = Form1;
    // Positions are relative to the parent: Label1 at 161,7 inside Panel2 at 4,116. A null parent
    // marks a component that is not a control; its four numbers are not looked at.
    struct Row {
        const char* name;
        TComponent* control;
        TWinControl* parent;
        int left, top, width, height;
    };
    // The index of a row is the index of the component in the form, so the order of the rows is
    // itself under test. A new control must be entered at the place where it is created, not at
    // the end.
    const Row table[] = {
        {"Panel1", f->Panel1, f, 4, 35, 555, 77},
        {"Label3D1", f->Label3D1, f->Panel1, 8, 3, 103, 21},
        {"Bevel1", f->Bevel1, f->Panel1, 7, 6, 107, 16},
        {"Keyboard1", f->Keyboard1, f->Panel1, 7, 27, 540, 43},
        {"Classic1", f->Classic1, f->Panel1, 120, 4, 50, 19},
        {"CSpinEdit1", f->CSpinEdit1, f->Panel1, 237, 5, 39, 19},
        {"StaticText3", f->StaticText3, f->Panel1, 180, 6, 51, 16},
        {"StaticText7", f->StaticText7, f->Panel1, 282, 6, 51, 16},
        {"CSpinEdit2", f->CSpinEdit2, f->Panel1, 339, 5, 39, 19},
        {"Panel2", f->Panel2, f, 4, 116, 555, 77},
        {"Label3D2", f->Label3D2, f->Panel2, 9, 3, 93, 21},
        {"Bevel2", f->Bevel2, f->Panel2, 7, 6, 98, 16},
        {"Label1", f->Label1, f->Panel2, 161, 7, 33, 13},
        {"Label2", f->Label2, f->Panel2, 250, 7, 32, 13},
        {"GXLed1", f->GXLed1, f->Panel2, 370, 6, 34, 14},
        {"Label3", f->Label3, f->Panel2, 448, 6, 28, 13},
        {"Label4", f->Label4, f->Panel2, 519, 6, 29, 13},
        {"Keyboard2", f->Keyboard2, f->Panel2, 7, 27, 540, 43},
        {"StaticText1", f->StaticText1, f->Panel2, 109, 6, 51, 16},
        {"StaticText2", f->StaticText2, f->Panel2, 198, 6, 51, 16},
        {"StaticText4", f->StaticText4, f->Panel2, 288, 5, 77, 16},
        {"StaticText5", f->StaticText5, f->Panel2, 412, 5, 35, 16},
        {"StaticText6", f->StaticText6, f->Panel2, 482, 5, 34, 16},
        {"MidiIn1", f->MidiIn1, f, 296, 147, 26, 34},
        {"ComboBox1", f->ComboBox1, f, 4, 7, 177, 21},
        {"ComboBox2", f->ComboBox2, f, 4, 199, 181, 21},
        {"CheckBox1", f->CheckBox1, f, 193, 200, 60, 20},
        {"Classic2", f->Classic2, f, 495, 4, 62, 26},
        {"StaticText8", f->StaticText8, f, 187, 2, 301, 30},
        {"MidiOut1", f->MidiOut1, nullptr, 0, 0, 0, 0},
    };
    constexpr int n = static_cast<int>(std::size(table));
    // An assertion that stops the test, because the loop below asks for Components(i) up to n - 1.
    ASSERT_EQ(f->ComponentCount(), n);
    std::vector<TControl*> expectedChildren[3];  // of Form1, Panel1, Panel2
    // Maps a parent to its list in expectedChildren. Whatever is neither the form nor Panel1 falls
    // into slot 2, so a control with another parent would need a slot of its own here.
    auto slot = [&](TWinControl* p) { return p == f ? 0 : p == f->Panel1 ? 1 : 2; };
    for (int i = 0; i < n; ++i) {
        const Row& r = table[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(f->Components(i), r.control) << "created out of order";
        // The cast gives null for a component that is no control, which is what the row without a
        // parent expects.
        auto* c = dynamic_cast<TControl*>(r.control);
        if (!r.parent) {
            EXPECT_EQ(c, nullptr) << "the output port has no window";
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Parent(), r.parent);
        EXPECT_EQ(c->Left(), r.left);
        EXPECT_EQ(c->Top(), r.top);
        EXPECT_EQ(c->Width(), r.width);
        EXPECT_EQ(c->Height(), r.height);
        // Collected in table order, this becomes the expected stacking order of each parent's
        // children, compared after the loop.
        expectedChildren[slot(r.parent)].push_back(c);
    }
    // Later siblings lie above earlier ones: the parents hold them in the
    // order of the table.
    TWinControl* parents[] = {f, f->Panel1, f->Panel2};
    for (TWinControl* p : parents) {
        std::vector<TControl*> children;
        for (int i = 0; i < p->ControlCount(); ++i) children.push_back(p->Controls(i));
        // Comparing whole vectors also catches a child too many or too few, not just two that have
        // changed places.
        EXPECT_EQ(children, expectedChildren[slot(p)]);
    }
    // The input port, unlike the output port, is a control with a parent and a place, so it has to
    // be hidden explicitly to stay off the window.
    EXPECT_FALSE(f->MidiIn1->Visible());
}

TEST_F(MainWindow, StartValues) {
    Start();
    EXPECT_EQ(Form1->Label1->Caption(), "127");
    EXPECT_EQ(Form1->Label2->Caption(), "127");
    EXPECT_EQ(Form1->Label3->Caption(), "0");
    EXPECT_EQ(Form1->Label4->Caption(), "0");
    EXPECT_FALSE(Form1->GXLed1->GetStatus());
    EXPECT_TRUE(Form1->CheckBox1->Checked());
    EXPECT_EQ(Form1->CSpinEdit1->Text(), "1");
    EXPECT_EQ(Form1->CSpinEdit2->Text(), "1");
    for (TKeyboard* k : {Form1->Keyboard1, Form1->Keyboard2})
        for (int key = 0; key < k->KeyCount(); ++key) ASSERT_FALSE(Lit(k, key)) << key;
    // Both ports open on device 0, and nothing sent: no program change at
    // start, although the program edit shows 1.
    EXPECT_TRUE(Out(0).IsOpen());
    EXPECT_TRUE(In(0).IsOpen());
    EXPECT_TRUE(Form1->MidiOut1->Using());
    EXPECT_TRUE(Form1->MidiIn1->Using());
    // Looks at the messages since the opening, so a message sent at any point during start-up
    // would fail here.
    EXPECT_TRUE(Out(0).Messages().empty());
}

TEST_F(MainWindow, PickingAnOutputInTheListMovesThePort) {
    Start();
    TComboBox* list = Form1->ComboBox1;
    EXPECT_EQ(ItemsOf(list), (std::vector<std::string>{"Synth A", "Synth B"}));
    EXPECT_EQ(list->ItemIndex(), 0);
    EXPECT_EQ(list->Text(), "Synth A");
    EXPECT_EQ(ItemsOf(Form1->ComboBox2), std::vector<std::string>{"Keys In"});
    EXPECT_EQ(Form1->ComboBox2->ItemIndex(), 0);
    EXPECT_TRUE(Out(0).IsOpen());
    EXPECT_FALSE(Out(1).IsOpen());

    ClickCentre(list);
    ASSERT_TRUE(list->DroppedDown());
    // The list opens below the box, one 13-pixel row per entry inside a
    // 1-pixel frame: the second row is B.
    Click(list, 20, list->Height() + 1 + 13 + 6);
    EXPECT_FALSE(list->DroppedDown());
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(list->Text(), "Synth B");
    EXPECT_EQ(Form1->MidiOut1->Port(), 1);
    // Moving the port has to release the old device as well as open the new one; checking only B
    // would miss a connection left open on A.
    EXPECT_FALSE(Out(0).IsOpen());
    EXPECT_TRUE(Out(1).IsOpen());

    // Notes now go to B.
    const TPoint p = KeyPoint(Form1->Keyboard1, 0);
    Click(Form1->Keyboard1, p.X, p.Y);
    EXPECT_TRUE(Out(0).Messages().empty());
    // Key 0 is note 24, and the channel edit still shows 1, hence status 0x90 and 0x80. One click
    // gives both the note on and the note off.
    EXPECT_EQ(Take(1), (Messages{{0x90, 24, 112}, {0x80, 24, 112}}));
}

TEST_F(MainWindow, PickingTheSelectedEntryAgainReopensTheDevice) {
    Start();
    // The count after start-up is the base line: IsOpen alone could not tell a reopened device
    // from one that was never closed, but a count going from 1 to 2 can.
    ASSERT_EQ(Out(0).OpenCount(), 1);
    ASSERT_EQ(In(0).OpenCount(), 1);
    // The output list opens below its box; the input list, at the bottom of
    // the window, above it. Their first rows hold the selected entries.
    struct Pick {
        // The y of a pick is measured from the top of the combo box, so a list that opens upward
        // needs a negative one.
        TComboBox* list;
        int y;
    };
    // The input list has a single entry: 13 pixels of row and 2 of frame make it 15 high, so it
    // starts at -15. Adding 1 for the frame and 6 to reach the middle of the row gives y = -8.
    for (const Pick p : {Pick{Form1->ComboBox1, Form1->ComboBox1->Height() + 1 + 6}, Pick{Form1->ComboBox2, -15 + 1 + 6}}) {
        TComboBox* list = p.list;
        ClickCentre(list);
        ASSERT_TRUE(list->DroppedDown());
        Click(list, 20, p.y);
        EXPECT_FALSE(list->DroppedDown());
        EXPECT_EQ(list->ItemIndex(), 0);
    }
    EXPECT_EQ(Out(0).OpenCount(), 2);
    EXPECT_EQ(In(0).OpenCount(), 2);
    EXPECT_TRUE(Out(0).IsOpen());
    EXPECT_TRUE(In(0).IsOpen());
    EXPECT_EQ(Form1->MidiOut1->Port(), 0);
    EXPECT_EQ(Form1->MidiIn1->Port(), 0);
    // Input still arrives after the reopening.
    Receive({0x90, 60, 100});
    EXPECT_TRUE(Lit(Form1->Keyboard2, 36));
}

TEST_F(MainWindow, WithoutInputDevicesNothingCanBePicked) {
    Devices d;
    d.inputs.clear();
    Start(d);
    TComboBox* list = Form1->ComboBox2;
    int changes = 0;
    const TNotifyEvent handler = list->OnChange;
    // Wraps the form's own handler instead of replacing it, so that a change would be counted and
    // still have its usual effect on the port, which the checks below would then see.
    list->OnChange = [&](TObject* s) {
        ++changes;
        handler(s);
    };
    EXPECT_EQ(list->Items.Count(), 0);
    EXPECT_EQ(list->ItemIndex(), -1);
    EXPECT_EQ(list->Text(), "");
    ClickCentre(list);
    EXPECT_FALSE(list->DroppedDown());
    // Keys that move the selection or open the list in a box that has entries.
    for (Word key : {VK_DOWN, VK_UP, VK_HOME, VK_END, VK_F4}) {
        Form1->InputKeyDown(key, 0);
        Form1->InputKeyUp(key, 0);
    }
    // A letter normally selects an entry by its first character; with no entries there is nothing
    // to find.
    Form1->InputChar(U'K');
    Step();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(list->ItemIndex(), -1);
    // The port keeps number 0 and counts as in use even though there is no device behind that
    // number.
    EXPECT_EQ(Form1->MidiIn1->Port(), 0);
    EXPECT_TRUE(Form1->MidiIn1->Using());
    EXPECT_TRUE(Boxes.empty());
    // The output side works as ever.
    const TPoint p = KeyPoint(Form1->Keyboard1, 0);
    Click(Form1->Keyboard1, p.X, p.Y);
    EXPECT_EQ(Take(), (Messages{{0x90, 24, 112}, {0x80, 24, 112}}));
}

TEST_F(MainWindow, OnlyTwelveDevicesOfAKindAreListed) {
    Devices d;
    d.outputs.clear();
    d.inputs.clear();
    // Both counts lie above the limit of 12, by two and by one, so a limit that is off by one
    // shows up on the input side too.
    for (int i = 0; i < 14; ++i) d.outputs.push_back("Out " + std::to_string(i));
    for (int i = 0; i < 13; ++i) d.inputs.push_back("In " + std::to_string(i));
    Start(d);
    // The first twelve are kept in device order, so an index in the list is still the device
    // number that the port is given.
    EXPECT_EQ(ItemsOf(Form1->ComboBox1), std::vector<std::string>(d.outputs.begin(), d.outputs.begin() + 12));
    EXPECT_EQ(ItemsOf(Form1->ComboBox2), std::vector<std::string>(d.inputs.begin(), d.inputs.begin() + 12));
    // The last listed one can be picked, though the open list shows only 8
    // entries at a time.
    TComboBox* list = Form1->ComboBox1;
    ClickCentre(list);
    ASSERT_TRUE(list->DroppedDown());
    // End goes to the last entry without scrolling by mouse, and Return accepts it: index 11 of
    // the twelve.
    Form1->InputKeyDown(VK_END, 0);
    Form1->InputKeyDown(VK_RETURN, 0);
    Step();
    EXPECT_EQ(Form1->MidiOut1->Port(), 11);
    EXPECT_TRUE(Out(11).IsOpen());
}

TEST_F(MainWindow, FailedOpensLookTheSameAndAreNotReported) {
    Start();
    const std::vector<TColor> normal = Pixels(Form1);
    // Only the opens are made to fail. The device names stay as they are, since other names in the
    // lists would already make the two pictures differ.
    Devices d;
    d.failingOutputs = {0};
    d.failingInputs = {0};
    Start(d);
    EXPECT_FALSE(Out(0).IsOpen());
    EXPECT_FALSE(In(0).IsOpen());
    EXPECT_TRUE(Pixels(Form1) == normal);
    EXPECT_TRUE(Boxes.empty());
    // The lists go on showing device 0 as selected although it did not open.
    EXPECT_EQ(Form1->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(Form1->ComboBox2->ItemIndex(), 0);
    // The keys still light and unlight; nothing reaches a device.
    const TPoint p = KeyPoint(Form1->Keyboard1, 5);
    Down(Form1->Keyboard1, p.X, p.Y);
    EXPECT_TRUE(Lit(Form1->Keyboard1, 5));
    Up(Form1->Keyboard1, p.X, p.Y);
    EXPECT_FALSE(Lit(Form1->Keyboard1, 5));
    EXPECT_TRUE(Out(0).Messages().empty());
    EXPECT_TRUE(Out(1).Messages().empty());
    // Picking the working device gets the notes there.
    Form1->ComboBox1->SetFocus();
    // Down moves the selection from entry 0 to entry 1 without opening the list, and that change
    // alone is enough to open the second device.
    Form1->InputKeyDown(VK_DOWN, 0);
    Step();
    EXPECT_TRUE(Out(1).IsOpen());
    Click(Form1->Keyboard1, p.X, p.Y);
    // Key 5 is note 24 + 5 = 29.
    EXPECT_EQ(Take(1), (Messages{{0x90, 29, 112}, {0x80, 29, 112}}));
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(MainWindow, ContactNoteFitsItsBox) {
    Start();
    TStaticText* note = Form1->StaticText8;
    const std::string caption = note->Caption();
    const std::string head = "If you have any MIDI problem with this \"test\" proggy please, contact me at: ";
    const std::string tail = " and give me the details.";
    // Searching backward from position 0 can only match at the very beginning, so this tests that
    // the caption starts with head.
    ASSERT_EQ(caption.rfind(head, 0), 0u) << caption;
    // Leaves at least one character between head and tail. It must come before the substr calls
    // below, whose unsigned lengths would wrap round for a shorter caption.
    ASSERT_GT(caption.size(), head.size() + tail.size());
    EXPECT_EQ(caption.substr(caption.size() - tail.size()), tail);
    const std::string address = caption.substr(head.size(), caption.size() - head.size() - tail.size());
    EXPECT_NE(address.find('@'), std::string::npos);
    EXPECT_EQ(address.find(' '), std::string::npos);

    // The whole caption fits: two lines, both inside the box.
    TBitmap scratch;
    // The bitmap is never drawn on; it only lends a canvas on which text can be measured.
    scratch.SetSize(1, 1);
    TCanvas* c = scratch.Canvas();
    // Widths and line breaks depend on the font, so the measuring canvas has to use the note's
    // own.
    c->Font = note->Font();
    const TRect area = note->TextArea();
    const int lineHeight = c->TextHeight("Wg");
    const std::vector<std::string> lines = WrapText(c, caption, area.Width());
    ASSERT_LE(lines.size(), 2u) << "the caption wraps to " << lines.size() << " lines in " << area.Width() << " px";
    EXPECT_LE(static_cast<int>(lines.size()) * lineHeight, area.Height());

    // "details." is drawn: ink where the last line ends (centred).
    const std::string& last = lines.back();
    // Guards the subtraction in the next line: "details." has 8 characters, and a shorter last
    // line would make the position wrap round.
    ASSERT_GE(last.size(), 8u);
    ASSERT_EQ(last.substr(last.size() - 8), "details.");
    // With two lines this is one line height below the top of the text area; with one line it is
    // the top itself.
    const int lastTop = area.Top + (static_cast<int>(lines.size()) - 1) * lineHeight;
    // Centring leaves half of the spare width on the left: in an area 297 wide, a line of 137
    // would start 80 pixels in.
    const int lineLeft = area.Left + (area.Width() - c->TextWidth(last)) / 2;
    // The word starts where the text before it ends, so the width of that text is added to the
    // start of the line.
    const int wordLeft = lineLeft + c->TextWidth(last.substr(0, last.size() - 8));
    const int wordRight = lineLeft + c->TextWidth(last);
    // The positions so far are relative to the note, while GetPixel takes form coordinates.
    const TPoint o = note->FormOffset();
    int ink = 0;
    for (int y = lastTop; y < lastTop + lineHeight; ++y)
        for (int x = wordLeft; x < wordRight; ++x) ink += Form1->GetPixel(o.X + x, o.Y + y) == ColorToRGB(clWindowText);
    // Asks for clearly more than a few stray pixels, without tying the test to the exact shape of
    // the letters.
    EXPECT_GT(ink, 20);

    // Nothing of it outside: the window's colour all round, up to the
    // neighbours (the output list, the About button, the upper panel).
    const TRect box = FormRect(note);
    // The strip between the neighbours: the output list ends at 4 + 177 = 181, the About button
    // starts at 495 and the upper panel at 35. The note covers 187 to 487 by 2 to 31, so a margin
    // is left on all four sides for text that spills over to show up in.
    for (int y = 0; y < 35; ++y)
        for (int x = 181; x < 495; ++x)
            if (!box.Contains(x, y) && !FormRect(Form1->ComboBox1).Contains(x, y)) {
                ASSERT_EQ(Form1->GetPixel(x, y), ColorToRGB(clWindow)) << x << "," << y;
            }
}

// Records the opening and closing of connections, and at each close whether
// the About dialog and the two ports still exist.
class LoggingBackend : public midisvc::IBackend {
public:
    // One entry per opening or closing, in the order they happen.
    std::vector<std::string> Log;
    // Both are set by the test once the form exists and before anything closes; while they are
    // null, a close would be logged as "port gone". They are only compared as addresses, never
    // followed, so they may outlive the ports.
    TMidiIn* InPort = nullptr;
    TMidiOut* OutPort = nullptr;

    std::vector<midisvc::DeviceEntry> Outputs() override { return {{"Log Out", "out"}}; }
    std::vector<midisvc::DeviceEntry> Inputs() override { return {{"Log In", "in"}}; }
    // The connection gets a plain pointer back to this object, so the backend has to outlive every
    // connection it hands out. The test's own shared pointer sees to that.
    MMRESULT OpenOutput(const midisvc::DeviceEntry&, std::unique_ptr<midisvc::IOutputConnection>& out) override {
        Log.push_back("open out");
        out = std::make_unique<Output>(this);
        return MMSYSERR_NOERROR;
    }
    // The sink is not kept, so no input ever arrives through this backend.
    MMRESULT OpenInput(const midisvc::DeviceEntry&, std::shared_ptr<midisvc::IInputSink>,
                       std::unique_ptr<midisvc::IInputConnection>& out) override {
        Log.push_back("open in");
        out = std::make_unique<Input>(this);
        return MMSYSERR_NOERROR;
    }

    // Called from the destructors of the connections, that is, in the middle of the shutdown. What
    // it finds is added to the entry, so a bare "close in" says that the dialog was already gone
    // and both ports were still there.
    void Closed(const std::string& what) {
        std::string s = "close " + what;
        bool dialog = false;
        // Looks for the address in the application's list of forms instead of touching Form2,
        // which may already be destroyed.
        for (TForm* f : Application->Forms()) dialog = dialog || f == Form2;
        bool in = false, out = false;
        // Form1 may be null by now; then neither port is found and both are logged as gone.
        for (int i = 0; Form1 && i < Form1->ComponentCount(); ++i) {
            in = in || Form1->Components(i) == InPort;
            out = out || Form1->Components(i) == OutPort;
        }
        if (dialog) s += ", dialog still there";
        if (!in) s += ", input port gone";
        if (!out) s += ", output port gone";
        Log.push_back(s);
    }

private:
    struct Output : midisvc::IOutputConnection {
        explicit Output(LoggingBackend* b) : B(b) {}
        // Destroying the connection is what closes it, so the log records the moment its owner
        // lets go.
        ~Output() override { B->Closed("out"); }
        // Accepts and drops everything; only opening and closing matter here.
        MMRESULT Send(const std::uint8_t*, std::size_t) override { return MMSYSERR_NOERROR; }
        LoggingBackend* B;
    };
    struct Input : midisvc::IInputConnection {
        explicit Input(LoggingBackend* b) : B(b) {}
        ~Input() override { B->Closed("in"); }
        LoggingBackend* B;
    };
};

TEST_F(MainWindow, AtExitTheInputClosesBeforeTheOutputWhileBothPortsExist) {
    auto backend = std::make_shared<LoggingBackend>();
    // Has to happen before the forms are created, so that their ports open on this backend. The
    // fixture's Start is not used, because the test runs creation and destruction itself.
    midisvc::SetBackend(backend);
    Application->Title = "MIDI Kembra 1.0";
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    // The earliest point at which the ports can be named. Their openings need no such check, so it
    // does not matter if those are logged before this.
    backend->InPort = Form1->MidiIn1;
    backend->OutPort = Form1->MidiOut1;
    Form1->Show();
    Step();
    // The user closes the main window: the loop ends, and the program entry
    // destroys the forms.
    Form1->InputCloseRequest();
    EXPECT_TRUE(Application->Terminated());
    Application->DestroyForms();
    // The comparison is exact: an extra open, a missing close or any remark added by Closed fails
    // it. The input goes first, so no arriving message can be forwarded to an output that is
    // already closed.
    EXPECT_EQ(backend->Log, (std::vector<std::string>{"open in", "open out", "close in", "close out"}));
    // The forms are destroyed, so the globals must not go on pointing at them.
    Form1 = nullptr;
    Form2 = nullptr;
    // The backend is shared by the whole process; later tests need the virtual devices again.
    midisvc::UseVirtualBackend();
}

}  // namespace
}  // namespace apptest

// The output keyboard as an instrument: what reaches the output device when
// keys are played with the mouse, when the channel and program edits are
// typed into, and when Reset is clicked.
#include <string>
#include <vector>

#include "tests/app/fixture.h"

namespace apptest {
namespace {

using OutputKeyboard = App;

TEST_F(OutputKeyboard, AKeyPlaysOnTheChannelShownAndLightsWhileHeld) {
    struct Case {
        const char* channel;
        int key;
        TMouseButton button;
        Bytes on, off;
    };
    const Case cases[] = {
        {"1", 0, mbLeft, {0x90, 24, 112}, {0x80, 24, 112}},
        {"16", 36, mbLeft, {0x9F, 60, 112}, {0x8F, 60, 112}},
        {"1", 0, mbRight, {0x90, 24, 112}, {0x80, 24, 112}},
        {"10", 83, mbRight, {0x99, 107, 112}, {0x89, 107, 112}},
        {"2", 1, mbLeft, {0x91, 25, 112}, {0x81, 25, 112}},
    };
    Start();
    TKeyboard* k = Form1->Keyboard1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("channel ") + c.channel + " key " + std::to_string(c.key));
        Type(Form1->CSpinEdit1, c.channel);
        EXPECT_TRUE(Take().empty()) << "the channel edit sends nothing";
        const TPoint p = KeyPoint(k, c.key);
        Down(k, p.X, p.Y, c.button);
        EXPECT_EQ(Take(), Messages{c.on});
        EXPECT_TRUE(Lit(k, c.key));
        Up(k, p.X, p.Y, c.button);
        EXPECT_EQ(Take(), Messages{c.off});
        EXPECT_FALSE(Lit(k, c.key));
    }
}

TEST_F(OutputKeyboard, SlidingToAnotherKeyEndsOneNoteAndStartsTheNext) {
    Start();
    TKeyboard* k = Form1->Keyboard1;
    const TPoint f = KeyPoint(k, 5), g = KeyPoint(k, 7);
    Down(k, f.X, f.Y);
    EXPECT_EQ(Take(), (Messages{{0x90, 29, 112}}));
    EXPECT_TRUE(Lit(k, 5));
    MoveTo(k, g.X, g.Y);
    EXPECT_EQ(Take(), (Messages{{0x80, 29, 112}, {0x90, 31, 112}}));
    EXPECT_FALSE(Lit(k, 5));
    EXPECT_TRUE(Lit(k, 7));
    Up(k, g.X, g.Y);
    EXPECT_EQ(Take(), (Messages{{0x80, 31, 112}}));
    EXPECT_FALSE(Lit(k, 7));
}

TEST_F(OutputKeyboard, TheChannelIsReadAtEveryKeyEvent) {
    Start();
    Type(Form1->CSpinEdit2, "10");
    Take();
    Type(Form1->CSpinEdit1, "3");
    EXPECT_TRUE(Take().empty());
    TKeyboard* k = Form1->Keyboard1;
    const TPoint p = KeyPoint(k, 12);
    Down(k, p.X, p.Y);
    EXPECT_EQ(Take(), (Messages{{0x92, 36, 112}}));
    // Typed while the key is held (the edit keeps the keyboard focus): the
    // note still ends on its own channel, or it would sound on; the next
    // note takes the new one.
    Form1->InputKeyDown(VK_HOME, 0);
    Form1->InputKeyDown(VK_END, ssShift);
    Form1->InputChar(U'5');
    Step();
    EXPECT_TRUE(Take().empty());
    Up(k, p.X, p.Y);
    EXPECT_EQ(Take(), (Messages{{0x82, 36, 112}}));
    Click(k, p.X, p.Y);
    EXPECT_EQ(Take(), (Messages{{0x94, 36, 112}, {0x84, 36, 112}}));
}

// The gestures that once left a note sounding or sent a broken message: a
// second button on another key, and a press far beside the window while the
// left button holds the capture (its key has no MIDI note).
TEST_F(OutputKeyboard, EveryNoteAGestureStartsEndsAndNoneIsOutOfRange) {
    Start();
    TKeyboard* k = Form1->Keyboard1;
    const TPoint d = KeyPoint(k, 2), f = KeyPoint(k, 6);
    Down(k, d.X, d.Y);
    Down(k, f.X, f.Y, mbRight);
    Up(k, f.X, f.Y, mbRight);
    Up(k, f.X, f.Y);
    EXPECT_EQ(Take(), (Messages{{0x90, 26, 112}, {0x80, 26, 112}, {0x90, 30, 112}, {0x80, 30, 112}}));
    EXPECT_FALSE(Lit(k, 2));
    EXPECT_FALSE(Lit(k, 6));

    for (int x : {1000, 2000, 3000}) {
        SCOPED_TRACE(x);
        Down(k, d.X, d.Y);
        MoveTo(k, x, d.Y);
        Down(k, x, d.Y, mbRight);
        Up(k, x, d.Y, mbRight);
        Up(k, x, d.Y);
        EXPECT_EQ(Take(), (Messages{{0x90, 26, 112}, {0x80, 26, 112}}));
    }
    // Past the last key but still a note: it sounds and ends like any other.
    Click(k, k->Width() - 1, 20);
    EXPECT_EQ(Take(), (Messages{{0x90, 108, 112}, {0x80, 108, 112}}));
}

TEST_F(OutputKeyboard, ProgramChangesGoOutOnChannelOne) {
    Start();
    Type(Form1->CSpinEdit1, "5");
    Type(Form1->CSpinEdit2, "127");
    // One program change per keystroke that changes the text (the first "1"
    // replaces the "1" shown), each for the text typed so far.
    EXPECT_EQ(Take(), (Messages{{0xC0, 12}, {0xC0, 127}}));
    Form1->InputKeyDown(VK_DOWN, 0);
    Step();
    EXPECT_EQ(Take(), (Messages{{0xC0, 126}}));
    TCSpinEdit* s = Form1->CSpinEdit2;
    const TRect up = s->UpButtonRect();
    Click(s, up.Left + up.Width() / 2, up.Top + up.Height() / 2);
    EXPECT_EQ(Take(), (Messages{{0xC0, 127}}));
    // At the top the button changes nothing, so nothing is sent.
    Click(s, up.Left + up.Width() / 2, up.Top + up.Height() / 2);
    EXPECT_TRUE(Take().empty());
}

TEST_F(OutputKeyboard, EmptyingTheProgramEditSendsProgramZero) {
    Start();
    Type(Form1->CSpinEdit2, "");
    EXPECT_EQ(Form1->CSpinEdit2->Text(), "0");
    EXPECT_EQ(Take(), (Messages{{0xC0, 0}}));
}

// While typing, an edit can hold a value outside its range until it loses
// the focus. Whatever goes out must stay the kind of message it is: a note on
// with a status of 0x90 to 0x9F, a program change with a program below 128.
TEST_F(OutputKeyboard, ValuesOutOfRangeWhileTypingKeepTheMessageKind) {
    struct ChannelCase {
        const char* typed;
        std::uint8_t status;
    };
    const ChannelCase channels[] = {{"20", 0x9F}, {"17", 0x9F}, {"0", 0x90}, {"-3", 0x90}, {"99999999999", 0x90}};
    Start();
    TKeyboard* k = Form1->Keyboard1;
    const TPoint p = KeyPoint(k, 0);
    for (const ChannelCase& c : channels) {
        SCOPED_TRACE(c.typed);
        Type(Form1->CSpinEdit1, c.typed);
        Down(k, p.X, p.Y);
        Up(k, p.X, p.Y);
        const std::uint8_t off = static_cast<std::uint8_t>(c.status - 0x10);
        EXPECT_EQ(Take(), (Messages{{c.status, 24, 112}, {off, 24, 112}}));
    }

    Type(Form1->CSpinEdit2, "200");
    EXPECT_EQ(Take(), (Messages{{0xC0, 2}, {0xC0, 20}, {0xC0, 127}}));
    // Leaving the edit brings its text into range; that is a change too.
    Form1->InputKeyDown(VK_TAB, 0);
    Step();
    EXPECT_EQ(Form1->CSpinEdit2->Text(), "127");
    EXPECT_EQ(Take(), (Messages{{0xC0, 127}}));
}

TEST_F(OutputKeyboard, ResetWithoutAnOutputDeviceChangesNothing) {
    Devices d;
    d.outputs.clear();
    Start(d);
    const std::vector<TColor> before = Pixels(Form1);
    ClickCentre(Form1->Classic1);
    EXPECT_TRUE(Pixels(Form1) == before);
    EXPECT_TRUE(Boxes.empty());
    // The keys still light and unlight.
    TKeyboard* k = Form1->Keyboard1;
    const TPoint p = KeyPoint(k, 40);
    Down(k, p.X, p.Y);
    EXPECT_TRUE(Lit(k, 40));
    Up(k, p.X, p.Y);
    EXPECT_FALSE(Lit(k, 40));
    EXPECT_TRUE(Pixels(Form1) == before);
}

TEST_F(OutputKeyboard, ResetSendsWhatTheDeviceResetSends) {
    Start();
    // What a reset sends with one note sounding, learnt from B opened
    // directly.
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    midiOutShortMsg(h, 0x90 | 60 << 8 | 100 << 16);
    midiOutReset(h);
    midiOutClose(h);
    Messages expected = Take(1);
    expected.erase(expected.begin());
    ASSERT_FALSE(expected.empty());

    Receive({0x90, 60, 100});  // through Thru: the note sounds on A
    EXPECT_EQ(Take(), (Messages{{0x90, 60, 100}}));
    ClickCentre(Form1->Classic1);
    EXPECT_EQ(Take(), expected);
}

}  // namespace
}  // namespace apptest

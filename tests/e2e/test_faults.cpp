// The built program when its MIDI world breaks: the input device's JACK
// client killed while it sends, the output device's client killed while
// keys are played, the JACK server itself stopped under the program, and no
// MIDI service at all. Each test has a JACK server of its own (stopped with
// SIGTERM, never killed); the X server is shared.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/Harness.h"
#include "e2e/ProgramOnJack.h"
#include "e2e/Layout.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

using namespace e2e::layout;

constexpr Point kOutKey36 = WhiteKey(kOutputPanel, kColumnOfKey36);  // note 60
constexpr Point kInKey36 = WhiteKey(kInputPanel, kColumnOfKey36);

class Faults : public ProgramOnSharedX {
protected:
    Faults() : ProgramOnSharedX("faults") {}


    // The sequencer, when asked for, holds note 60 for ever: its note-off
    // would fall after the end of its loop, so only the note-on comes, once
    // a second.
    void StartProgram() {
        ASSERT_NO_FATAL_FAILURE(ProgramOnJack::StartProgram());
        ASSERT_TRUE(Shows(kLedFace, kLedOffColour)) << "the first frame never showed";
    }

    std::uint32_t Pixel(const Image& img, Point s) const { return img.At(win.X + s.x, win.Y + s.y); }
    Image Shot(const std::string& name = "") {
        const char* dir = std::getenv("KEMBRA_SHOTS");
        return Screenshot(x->Display(), name.empty() ? "" : std::string(dir ? dir : "/tmp") + "/kembra-faults-" + name + ".png");
    }
    void MoveTo(Point s) const { Xdo("mousemove " + std::to_string(win.X + s.x) + " " + std::to_string(win.Y + s.y)); }
    void Click(Point s) const {
        MoveTo(s);
        Xdo("click 1");
    }
    bool Shows(Point s, std::uint32_t rgb) {
        return WaitUntil([&] { return Pixel(Shot(), s) == rgb; }, 5s);
    }

    // The program still answers: a click on Thru changes the box, a second
    // one changes it back.
    void ExpectResponsive() {
        const std::uint32_t before = Pixel(Shot(), kThruSquare);
        Click(kThruSquare);
        EXPECT_TRUE(WaitUntil([&] { return Pixel(Shot(), kThruSquare) != before; }, 5s)) << "a click changed nothing";
        Click(kThruSquare);
        EXPECT_TRUE(Shows(kThruSquare, before));
    }

    // A close request ends the program with exit code 0 within a few
    // seconds; returns how long it took.
    std::chrono::milliseconds CloseAndWait() {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(RequestClose(x->Display(), win.Id));
        const int st = app.Wait(10s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_NE(st, -1) << "the program did not end after the close request";
        if (st == -1) app.Stop(SIGKILL);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << Slurp(Tmp("app.log"));
        return took;
    }
};

TEST_F(Faults, InputClientKilledWhileSendingDarkensWhatItLit) {
    StartJack(true);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(Shows(kInKey36, 0xFF0000)) << "the sequencer's note never showed";
    Shot("input-before-kill");
    ASSERT_NE(seq.Stop(SIGKILL), -1);
    // JACK has seen the client go; then two clicks that change the screen
    // show that the program has handled whatever came before them.
    ASSERT_TRUE(WaitUntil([&] { return jack->Connections().find("sequencer:out") == std::string::npos; }, 10s));
    ExpectResponsive();
    ASSERT_TRUE(app.Running()) << Slurp(Tmp("app.log"));
    // Its note off can no longer come: the key it lit goes dark.
    EXPECT_TRUE(Shows(kInKey36, 0xFFFFFF));
    Shot("input-after-kill");
    CloseAndWait();
    EXPECT_EQ(Slurp(Tmp("app.log")), "");
}

TEST_F(Faults, OutputClientKilledWhileAKeyIsHeldLeavesTheProgramPlaying) {
    StartJack(false);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    MoveTo(kOutKey36);
    Xdo("mousedown 1");
    ASSERT_TRUE(WaitUntil([&] { return Slurp(Tmp("dump.log")).find("90 3c 70") != std::string::npos; }, 5s));
    ASSERT_NE(dump.Stop(SIGKILL), -1);
    ASSERT_TRUE(WaitUntil([&] { return jack->Connections().find("monitor:input") == std::string::npos; }, 10s));
    Xdo("mouseup 1");
    EXPECT_TRUE(Shows(kOutKey36, 0xFFFFFF)) << "the key stayed lit after the release";
    // Later notes go nowhere, and nothing complains.
    for (int i = 0; i < 5; ++i) {
        MoveTo(kOutKey36);
        Xdo("mousedown 1");
        EXPECT_TRUE(Shows(kOutKey36, 0x000000)) << "the key did not light";
        Xdo("mouseup 1");
        EXPECT_TRUE(Shows(kOutKey36, 0xFFFFFF));
    }
    ASSERT_TRUE(app.Running());
    EXPECT_FALSE(FindWindow(x->Display(), "MIDI Kembra 1.0").Viewable) << "an error box came up";
    CloseAndWait();
    EXPECT_EQ(Slurp(Tmp("app.log")), "");
}

TEST_F(Faults, JackServerStoppedUnderTheProgramHangsNothing) {
    StartJack(true);
    if (HasFatalFailure() || IsSkipped()) return;  // no JACK server
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(Shows(kInKey36, 0xFF0000));
    jack->Stop();  // SIGTERM, and wait for it to go
    // The program says so, once.
    EXPECT_TRUE(WaitUntil([&] { return Slurp(Tmp("app.log")).find("JACK server") != std::string::npos; }, 10s));
    ASSERT_TRUE(app.Running()) << Slurp(Tmp("app.log"));
    Shot("jack-gone");
    // Each Reset sends 32 messages: 150 of them more than fill what a JACK
    // client can hold while nothing drains it.
    MoveTo(kResetButton.Centre());
    Xdo("click --repeat 150 --delay 5 1");
    ExpectResponsive();
    MoveTo(kOutKey36);
    Xdo("mousedown 1");
    EXPECT_TRUE(Shows(kOutKey36, 0x000000));
    Xdo("mouseup 1");
    EXPECT_TRUE(Shows(kOutKey36, 0xFFFFFF));
    const auto took = CloseAndWait();
    std::printf("closed %lld ms after the request, with the JACK server gone\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, 5s);
    // One line says what happened, and nothing else is printed.
    const std::string err = Slurp(Tmp("app.log"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("JACK server"), std::string::npos) << err;
}

TEST_F(Faults, NoMidiServiceAtAllStartsQuietWithEmptyLists) {
    struct stat st;
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    env = {"JACK_DEFAULT_SERVER=kembra-no-such-server-" + std::to_string(getpid())};
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const Image img = Shot("no-services");
    // Neither list shows a name: no ink in the text fields.
    for (const Rect& list : {kOutputList, kInputList}) {
        const Rect text = ListText(list);
        int ink = 0;
        for (int y = text.top; y < text.Bottom(); ++y)
            for (int x = text.left; x < text.Right(); ++x) ink += img.At(win.X + x, win.Y + y) == 0x000000u;
        EXPECT_EQ(ink, 0) << "list at " << list.left << "," << list.top << " shows something";
    }
    // A click on the output list opens nothing; the clicks after it show
    // that it has been handled.
    Click(DropButton(kOutputList));
    ExpectResponsive();
    const Image clicked = Shot();
    const Rect drop = DropArea(kOutputList);
    int changed = 0;
    for (int y = drop.top; y < drop.Bottom(); ++y)
        for (int x = drop.left; x < drop.Right(); ++x) changed += clicked.At(win.X + x, win.Y + y) != img.At(win.X + x, win.Y + y);
    EXPECT_EQ(changed, 0) << "something dropped down";
    CloseAndWait();
    EXPECT_EQ(Slurp(Tmp("app.log")), "");
}

}  // namespace

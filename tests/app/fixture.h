// The program headless: TForm1 and TForm2 created as the program entry
// creates them, over virtual MIDI devices, driven by mouse and key input at
// window coordinates, read back as pixels and as the bytes the devices got.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/MIDIKembra.h"
#include "app/about.h"
#include "support/VirtualBackend.h"
#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace apptest {

using namespace vcl;
using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;

// The devices present when the program starts, in the order listed.
struct Devices {
    std::vector<std::string> outputs{"Synth A", "Synth B"};
    std::vector<std::string> inputs{"Keys In"};
    // What each device is known by while it comes and goes, by index (none
    // given: its key).
    std::vector<std::string> outputIds, inputIds;
    // Devices (by index) whose opens fail.
    std::vector<int> failingOutputs, failingInputs;
    // Outputs and inputs (by index) that are one loopback (DeviceEntry::loop).
    std::vector<int> loopOutputs, loopInputs;
};

class App : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // Starts the program over these devices and shows the main window.
    void Start(const Devices& d = {}) {
        Stop();
        headless::Use();
        Registry = &midisvc::UseVirtualBackend();
        for (std::size_t i = 0; i < d.outputs.size(); ++i)
            Registry->AddOutput(d.outputs[i], i < d.outputIds.size() ? d.outputIds[i] : "");
        for (std::size_t i = 0; i < d.inputs.size(); ++i)
            Registry->AddInput(d.inputs[i], i < d.inputIds.size() ? d.inputIds[i] : "");
        for (int i : d.failingOutputs) Registry->Output(i).FailOpen(MMSYSERR_ALLOCATED);
        for (int i : d.failingInputs) Registry->Input(i).FailOpen(MMSYSERR_ALLOCATED);
        for (int i : d.loopOutputs) Registry->Output(i).SetLoop("through");
        for (int i : d.loopInputs) Registry->Input(i).SetLoop("through");
        Application->OnExceptionBox = [this](const std::string& caption, const std::string& text) {
            Boxes.push_back(caption + ": " + text);
        };
        Application->Title = "MIDI Kembra 1.0";
        Application->CreateForm(Form1);
        Application->CreateForm(Form2);
        Form1->Show();
        Step();
    }

    // Exit as the program leaves: the About dialog goes, then the main window.
    void Stop() {
        Application->Reset();
        Form1 = nullptr;
        Form2 = nullptr;
    }

    static void Step() { Application->ProcessMessages(); }

    midisvc::VirtualOutput& Out(int i = 0) { return Registry->Output(i); }
    midisvc::VirtualInput& In(int i = 0) { return Registry->Input(i); }

    // What the output got since the last call, and forgets it.
    Messages Take(int i = 0) {
        Messages m = Out(i).Messages();
        Out(i).Clear();
        return m;
    }

    // Input from the device, handled by the loop.
    void Receive(const Bytes& b, int i = 0) {
        ASSERT_TRUE(In(i).Inject(b));
        Step();
    }

    // A point of a control, as a point of its form's client area.
    static TPoint At(TControl* c, int x, int y) {
        const TPoint o = c->FormOffset();
        return {o.X + x, o.Y + y};
    }
    static void Down(TControl* c, int x, int y, TMouseButton b = mbLeft) {
        const TPoint p = At(c, x, y);
        c->GetParentForm()->InputMouseDown(b, 0, p.X, p.Y);
        Step();
    }
    static void MoveTo(TControl* c, int x, int y) {
        const TPoint p = At(c, x, y);
        c->GetParentForm()->InputMouseMove(0, p.X, p.Y);
        Step();
    }
    static void Up(TControl* c, int x, int y, TMouseButton b = mbLeft) {
        const TPoint p = At(c, x, y);
        c->GetParentForm()->InputMouseUp(b, 0, p.X, p.Y);
        Step();
    }
    static void Click(TControl* c, int x, int y, TMouseButton b = mbLeft) {
        Down(c, x, y, b);
        Up(c, x, y, b);
    }
    static void ClickCentre(TControl* c) { Click(c, c->Width() / 2, c->Height() / 2); }

    // Replaces the text of a spin edit the way a user does: click into the
    // field, select it all, type (an empty text: delete the selection).
    static void Type(TCSpinEdit* s, const std::string& text) {
        const TRect e = s->EditRect();
        Click(s, e.Left + 2, e.Top + e.Height() / 2);
        TForm* f = s->GetParentForm();
        f->InputKeyDown(VK_HOME, 0);
        f->InputKeyDown(VK_END, ssShift);
        if (text.empty()) f->InputKeyDown(VK_BACK, 0);
        for (char ch : text) f->InputChar(static_cast<char32_t>(ch));
        Step();
    }

    // A point in the middle of each key, in the keyboard's coordinates: near
    // the bottom for a white key, half-way down for a black one.
    static std::vector<TPoint> KeyPoints(TKeyboard* k) {
        std::vector<int> first(static_cast<std::size_t>(k->KeyCount()), -1), last(first);
        std::vector<TPoint> points(first.size());
        for (int y : {k->Height() / 2, k->Height() - 6})
            for (int x = 0; x < k->Width(); ++x) {
                const int key = k->GetXYKey(x, y);
                if (key < 0 || key >= k->KeyCount() || k->GetKeyType(key) != (y != k->Height() / 2)) continue;
                const auto i = static_cast<std::size_t>(key);
                if (first[i] < 0) first[i] = x;
                last[i] = x;
                points[i] = {(first[i] + last[i]) / 2, y};
            }
        return points;
    }
    static TPoint KeyPoint(TKeyboard* k, int key) {
        if (key < 0 || key >= k->KeyCount()) {
            ADD_FAILURE() << "no key " << key;
            return {0, 0};
        }
        return KeyPoints(k)[static_cast<std::size_t>(key)];
    }
    // Whether a key shows lit: its point in the colour of a lit key.
    static bool LitAt(TKeyboard* k, int key, TPoint p) {
        const TPoint o = k->FormOffset();
        const TColor on = k->GetKeyType(key) ? k->ColorWKeyOns() : k->ColorBKeyOns();
        return k->GetParentForm()->GetPixel(o.X + p.X, o.Y + p.Y) == ColorToRGB(on);
    }
    static bool Lit(TKeyboard* k, int key) { return LitAt(k, key, KeyPoint(k, key)); }
    static std::set<int> LitKeys(TKeyboard* k) {
        const std::vector<TPoint> points = KeyPoints(k);
        std::set<int> lit;
        for (int key = 0; key < k->KeyCount(); ++key)
            if (LitAt(k, key, points[static_cast<std::size_t>(key)])) lit.insert(key);
        return lit;
    }

    // The pixels of a rectangle of a form (the whole form by default).
    static std::vector<TColor> Pixels(TForm* f, TRect r = {}) {
        if (r.IsEmpty()) r = f->ClientRect();
        std::vector<TColor> v;
        v.reserve(static_cast<std::size_t>(r.Width()) * static_cast<std::size_t>(r.Height()));
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x) v.push_back(f->GetPixel(x, y));
        return v;
    }
    static TRect FormRect(TControl* c) {
        const TPoint o = c->FormOffset();
        return Bounds(o.X, o.Y, c->Width(), c->Height());
    }

    midisvc::VirtualRegistry* Registry = nullptr;
    std::vector<std::string> Boxes;  // exception boxes shown
};

}  // namespace apptest

// Shared by the platform core's tests: a fresh application with the headless
// display per test, and a control that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace coretest {

using namespace vcl;

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application->Reset();
        Display = &headless::Use();
    }
    void TearDown() override { Application->Reset(); }

    // A form of the given client size that the test owns.
    static std::unique_ptr<TForm> MakeForm(int w = 100, int h = 80) {
        auto f = std::make_unique<TForm>(nullptr);
        f->SetClientWidth(w);
        f->SetClientHeight(h);
        f->SetColor(clWhite);
        return f;
    }

    THeadlessDisplay* Display = nullptr;
};

// Fills itself with its Color and writes every mouse and key call into a
// shared log as "<name>:<what>".
template <class Base>
class TLogging : public Base {
public:
    TLogging(TComponent* owner, TWinControl* parent, const std::string& name, std::vector<std::string>* log,
             TRect bounds, TColor color = clRed)
        : Base(owner), Log(log) {
        this->Name = name;
        this->SetParent(parent);
        this->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
        this->SetColor(color);
    }
    std::vector<std::string>* Log;
    int Paints = 0;

    void Paint() override {
        ++Paints;
        this->Canvas()->Brush.Color = this->Color();
        this->Canvas()->FillRect(this->ClientRect());
    }
    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
        Add("down " + Btn(b) + Pt(x, y) + ((s & ssDouble) ? " dbl" : ""));
        Base::MouseDown(b, s, x, y);
    }
    void MouseMove(TShiftState s, int x, int y) override {
        Add("move" + Pt(x, y));
        Base::MouseMove(s, x, y);
    }
    void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
        Add("up " + Btn(b) + Pt(x, y));
        Base::MouseUp(b, s, x, y);
    }
    void Click() override {
        Add("click");
        Base::Click();
    }
    void DblClick() override {
        Add("dblclick");
        Base::DblClick();
    }

private:
    void Add(const std::string& s) {
        if (Log) Log->push_back(this->Name + ":" + s);
    }
    static std::string Btn(TMouseButton b) { return b == mbLeft ? "L" : b == mbRight ? "R" : "M"; }
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, a false
    // positive) on "literal" + std::string&&.
    static std::string Pt(int x, int y) {
        std::string s = "(";
        s += std::to_string(x);
        s += ",";
        s += std::to_string(y);
        s += ")";
        return s;
    }
};

using TLogGraphic = TLogging<TGraphicControl>;

class TLogWindowed : public TLogging<TCustomControl> {
public:
    using TLogging<TCustomControl>::TLogging;
    void KeyDown(Word& key, TShiftState s) override {
        if (Log) Log->push_back(Name + ":key " + std::to_string(key) + ((s & ssShift) ? " shift" : ""));
        TLogging<TCustomControl>::KeyDown(key, s);
    }
    void DoEnter() override {
        if (Log) Log->push_back(Name + ":enter");
        TLogging<TCustomControl>::DoEnter();
    }
    void DoExit() override {
        if (Log) Log->push_back(Name + ":exit");
        TLogging<TCustomControl>::DoExit();
    }
};

}  // namespace coretest

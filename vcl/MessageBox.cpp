// The error box: a small modal form of the platform's own, drawn in code so
// that it needs no picture files and no controls from above the platform.
#include "vcl/MessageBox.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vcl/Edges.h"
#include "vcl/Forms.h"

namespace vcl {

namespace {

// Lays out the message once, while the box is being built, and keeps the wrapped lines so that
// painting only has to draw them. The constructor measures the text on a scratch bitmap, derives
// the window size from the result and then places the button by that size. A click on the button
// or a closing key, whether the button or the form receives it, sets ModalResult to mrOk, which
// ends the modal loop.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kTextLeft = kMargin + kIconSize + 12;
constexpr int kMaxTextWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

// Shared by the button and the form, so the same keys close the box whichever of them gets the
// key.
bool ClosesTheBox(Word key) { return key == VK_RETURN || key == VK_SPACE || key == VK_ESCAPE; }

// Splits the text at its line breaks and wraps each line at spaces so that no
// line is wider than `width` (a single word wider than that stands alone).
std::vector<std::string> WrapText(TCanvas& c, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The test is <=, so empty text still yields one empty line, and text ending in a line break
    // yields a final empty one.
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string para = text.substr(start, nl - start);
        std::string line;
        std::size_t p = 0;
        while (p < para.size()) {
            std::size_t sp = para.find(' ', p);
            if (sp == std::string::npos) sp = para.size();
            const std::string word = para.substr(p, sp - p);
            const std::string tryLine = line.empty() ? word : line + " " + word;
            // The width is tested only when the line already holds something. An overlong word is
            // therefore placed alone instead of pushing out an empty line first.
            if (!line.empty() && c.TextWidth(tryLine) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = tryLine;
            }
            p = sp + 1;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// The OK button: a push button with the outline of the default button.
class TBoxButton : public TCustomControl {
public:
    explicit TBoxButton(TComponent* AOwner) : TCustomControl(AOwner) {
        ControlStyle = (ControlStyle | csOpaque) & ~csDoubleClicks;
        TabStop = true;
    }

    TNotifyEvent OnPress;

    void Paint() override {
        TCanvas* c = Canvas();
        const int w = Width(), h = Height();
        // The box's only button is its default one: Enter presses it.
        DrawPushButton(c, {0, 0, w, h}, FDown, true);
        // The canvas gets its own copy of the font, so the colour set next leaves the control's
        // font unchanged.
        c->Font = Font();
        c->Font.Color = clBtnText;
        const int p = FDown ? 1 : 0;
        const int tw = c->TextWidth(Caption()), th = c->TextHeight(Caption());
        c->TextOutTransparent((w - tw) / 2 + p, (h - th) / 2 + p, Caption());
        if (Focused()) c->DrawFocusRect({4 + p, 4 + p, w - 4 + p, h - 4 + p});
    }

protected:
    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
        if (b == mbLeft) SetDown(true);
        TCustomControl::MouseDown(b, s, x, y);
    }
    void MouseMove(TShiftState s, int x, int y) override {
        // Dragging off the button with the left button held raises it, and dragging back lowers it
        // again.
        if (s & ssLeft) SetDown(x >= 0 && y >= 0 && x < Width() && y < Height());
        TCustomControl::MouseMove(s, x, y);
    }
    void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
        if (b == mbLeft) SetDown(false);
        TCustomControl::MouseUp(b, s, x, y);
    }
    void Click() override {
        TCustomControl::Click();
        if (OnPress) OnPress(this);
    }
    void KeyDown(Word& key, TShiftState shift) override {
        if (ClosesTheBox(key) && OnPress) OnPress(this);
        TCustomControl::KeyDown(key, shift);
    }
    void DoEnter() override {
        // Paint draws the focus frame only while focused, so gaining or losing the focus needs a
        // redraw.
        Repaint();
        TCustomControl::DoEnter();
    }
    void DoExit() override {
        Repaint();
        TCustomControl::DoExit();
    }

private:
    void SetDown(bool d) {
        // Mouse moves call this repeatedly during a drag; only a real change repaints.
        if (d == FDown) return;
        FDown = d;
        Repaint();
    }
    bool FDown = false;
};

class TErrorBox : public TForm {
public:
    TErrorBox(const std::string& caption, const std::string& text) : TForm(nullptr) {
        BorderStyle = bsDialog;
        BorderIcons = biSystemMenu;
        SetCaption(caption);

        // Measuring uses the same font as PaintWindow; if the two differed, the wrapped lines
        // would no longer fit the computed size.
        TBitmap measure;
        measure.Canvas()->Font = Font();
        FLines = WrapText(*measure.Canvas(), text, kMaxTextWidth);
        FLineHeight = std::max(1, measure.Canvas()->TextHeight("Ag"));
        int textWidth = 0;
        for (const std::string& l : FLines) textWidth = std::max(textWidth, measure.Canvas()->TextWidth(l));
        const int textHeight = FLineHeight * static_cast<int>(FLines.size());
        // Text shorter than the icon is centred beside it, taller text starts level with its top.
        // One 13-pixel line gives 12 + (32 - 13) / 2 = 21; three give 39 pixels, a negative offset
        // clamped to 0, so 12.
        FTextTop = kMargin + std::max(0, (kIconSize - textHeight) / 2);
        const int contentBottom = std::max(kMargin + kIconSize, FTextTop + textHeight);
        const int w = std::max(kTextLeft + textWidth + kMargin + 8, kButtonWidth + 2 * kMargin);
        const int h = contentBottom + kMargin + kButtonHeight + kMargin;

        // Centred over the main window, or near the screen's corner without one.
        int left = 200, top = 150;
        // Application must exist by now, but its main form may still be null.
        if (TForm* m = Application->MainForm(); m && m != this) {
            left = m->Left() + (m->Width() - w) / 2;
            top = m->Top() + (m->Height() - h) / 2;
        }
        SetBounds(std::max(0, left), std::max(0, top), w, h);

        // The form is passed as owner and frees the button, so FButton is never deleted here.
        FButton = new TBoxButton(this);
        FButton->SetParent(this);
        FButton->SetCaption("OK");
        FButton->SetBounds((w - kButtonWidth) / 2, h - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
        FButton->OnPress = [this](TObject*) { ModalResult = mrOk; };
        SetActiveControl(FButton);
    }

protected:
    void PaintWindow() override {
        TForm::PaintWindow();
        TCanvas* c = WindowCanvas();
        DrawErrorIcon(*c, kMargin, kMargin);
        c->Font = Font();
        c->Font.Color = clWindowText;
        for (std::size_t i = 0; i < FLines.size(); ++i)
            c->TextOutTransparent(kTextLeft, FTextTop + static_cast<int>(i) * FLineHeight, FLines[i]);
    }

    void KeyDown(Word& key, TShiftState shift) override {
        if (ClosesTheBox(key)) ModalResult = mrOk;
        TForm::KeyDown(key, shift);
    }

private:
    // A red disc with a darker rim and a white X across it.
    static void DrawErrorIcon(TCanvas& c, int left, int top) {
        constexpr int n = kIconSize;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The centre of an even-sized icon falls between pixels 15 and 16; doubling gives
                // odd whole offsets from -31 to 31 and avoids fractions.
                const int dx = 2 * x + 1 - n, dy = 2 * y + 1 - n;  // doubled offsets from the centre
                const int d2 = dx * dx + dy * dy;
                if (d2 > (n - 1) * (n - 1)) continue;
                // In row 15, x = 0 is skipped, x = 1 and 2 get the dark rim (842 and 730, above 27
                // * 27 = 729), and x = 3 is red.
                TColor col = d2 > (n - 5) * (n - 5) ? TColor(0x000080) : clRed;
                const int ax = x - n / 2, ay = y - n / 2;
                // The + 1 mirrors the second diagonal about that same centre, where x + y = 31.
                // Each stroke is three pixels wide per row, and the last test keeps x within 7 to
                // 24, clear of the rim.
                const bool onCross = (std::abs(ax - ay) <= 1 || std::abs(ax + ay + 1) <= 1) && std::abs(2 * ax + 1) < n / 2 + 2;
                if (onCross) col = clWhite;
                c.Brush.Color = col;
                c.FillRect({left + x, top + y, left + x + 1, top + y + 1});
            }
    }

    std::vector<std::string> FLines;
    int FLineHeight = 13;
    int FTextTop = kMargin;
    TBoxButton* FButton = nullptr;
};

}  // namespace

void ShowErrorBox(const std::string& caption, const std::string& text) {
    // The box is destroyed on return, and also if ShowModal throws.
    auto box = std::make_unique<TErrorBox>(caption, text);
    box->ShowModal();
}

}  // namespace vcl

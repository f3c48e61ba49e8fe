#include "controls/GXLed.h"

#include <utility>

using namespace vcl;

TGXLed::TGXLed(TComponent* AOwner) : TGraphicControl(AOwner) {
    // Every pixel is drawn on each paint, so the parent need not erase first.
    ControlStyle |= csOpaque | csNoStdEvents;
    FImage = std::make_unique<TBitmap>();
    FStatus = false;
}

TGXLed::~TGXLed() = default;

bool TGXLed::GetStatus() const {
    return FStatus;
}

void TGXLed::SetStatus(bool value) {
    FStatus = value;
    Repaint();
}

void TGXLed::Paint() {
    const int W = Width();
    const int H = Height();
    const int state = FStatus ? 1 : 0;
    auto ready = [&](const TBitmap& b, int s) { return s == state && b.Width() == W && b.Height() == H; };
    if (!ready(*FImage, FImageState)) {
        if (FOther && ready(*FOther, FOtherState)) {
            std::swap(FImage, FOther);
            std::swap(FImageState, FOtherState);
        } else {
            if (!FOther) FOther = std::make_unique<TBitmap>();
            // The picture shown so far is kept for the way back.
            std::swap(FImage, FOther);
            std::swap(FImageState, FOtherState);
            DrawFace(*FImage, FStatus, W, H);
            FImageState = state;
        }
    }
    FRect = Rect(2, 2, W - 2, H - 2);
    Canvas()->Draw(0, 0, *FImage);
}

void TGXLed::DrawFace(TBitmap& image, bool status, int W, int H) {
    // Same size keeps the pixels, so the image is only reallocated on resize.
    image.SetSize(W, H);
    TCanvas* c = image.Canvas();

    // Sunken edge: dark top-left, light bottom-right.
    c->Pen.Color = clGray;
    c->MoveTo(0, H - 1);
    c->LineTo(0, 0);
    c->LineTo(W - 1, 0);
    c->Pen.Color = clScrollBar;
    c->LineTo(W - 1, H - 1);
    c->LineTo(0, H - 1);

    c->Brush.Color = clBlack;
    c->FrameRect(Rect(1, 1, W - 1, H - 1));

    c->Brush.Color = status ? clRed : clMaroon;
    c->FillRect(Rect(2, 2, W - 2, H - 2));
}

namespace GXLed {
void Register() {
    RegisterComponents("Custom components", {"TGXLed"});
}
}  // namespace GXLed

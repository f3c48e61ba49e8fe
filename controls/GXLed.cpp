#include "controls/GXLed.h"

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
    FRect = Rect(0, 0, W, H);
    // Same size keeps the pixels, so the image is only reallocated on resize.
    FImage->SetSize(W, H);
    TCanvas* c = FImage->Canvas();

    // Sunken edge: dark top-left, light bottom-right.
    c->Pen.Color = clGray;
    c->MoveTo(0, H - 1);
    c->LineTo(0, 0);
    c->LineTo(W - 1, 0);
    c->Pen.Color = clScrollBar;
    c->LineTo(W - 1, H - 1);
    c->LineTo(0, H - 1);

    c->Brush.Color = clBlack;
    FRect = Rect(1, 1, W - 1, H - 1);
    c->FrameRect(FRect);

    FRect = Rect(2, 2, W - 2, H - 2);
    c->Brush.Color = FStatus ? clRed : clMaroon;
    c->FillRect(FRect);

    Canvas()->Draw(0, 0, *FImage);
}

namespace GXLed {
void Register() {
    RegisterComponents("Custom components", {"TGXLed"});
}
}  // namespace GXLed

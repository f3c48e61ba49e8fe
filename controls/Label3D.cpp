#include "controls/Label3D.h"

using namespace vcl;

TLabel3D::TLabel3D(TComponent* AOwner) : TGraphicControl(AOwner) {
    ControlStyle |= csOpaque | csNoStdEvents;
    FColor1 = clScrollBar;
    FColor2 = clBlack;
    // Changing the font detaches it from the parent's, as a designer would.
    Font().Style |= fsBold;
    FontChanged();
    FImage = std::make_unique<TBitmap>();
    FTextLayer = std::make_unique<TBitmap>();
}

TLabel3D::~TLabel3D() = default;

void TLabel3D::SetColor1(TColor value) {
    if (value == FColor1) return;
    FColor1 = value;
    Repaint();
}

void TLabel3D::SetColor2(TColor value) {
    if (value == FColor2) return;
    FColor2 = value;
    Repaint();
}

void TLabel3D::SetBorder(bool value) {
    FBorder = value;
    Repaint();
}

void TLabel3D::SetBorderType(bool value) {
    FBorderType = value;
    Repaint();
}

void TLabel3D::CMTextChanged(TMessage& msg) {
    (void)msg;
    Invalidate();
}

void TLabel3D::Dispatch(TMessage& msg) {
    if (msg.Msg == CM_TEXTCHANGED) {
        CMTextChanged(msg);
        return;
    }
    TGraphicControl::Dispatch(msg);
}

void TLabel3D::Paint() {
    const int W = Width();
    const int H = Height();
    FImage->SetSize(W, H);
    FTextLayer->SetSize(W, H);
    TCanvas* img = FImage->Canvas();
    TCanvas* layer = FTextLayer->Canvas();
    img->Font = Font();
    layer->Font = Font();
    img->Brush.Color = Color();
    layer->Brush.Color = Color();

    if (FBorder) {
        img->Pen.Color = FBorderType ? clScrollBar : clGray;
        img->MoveTo(0, H - 1);
        img->LineTo(0, 0);
        img->LineTo(W - 1, 0);
        img->Pen.Color = FBorderType ? clGray : clScrollBar;
        img->LineTo(W - 1, H - 1);
        img->LineTo(0, H - 1);
    }

    const int b = FBorder ? 1 : 0;
    FRect = Rect(b, b, W - b, H - b);
    const std::string& text = Caption();

    // Shadow. The placement is centred on the whole label even inside an edge.
    img->Font.Color = FColor1;
    img->FillRect(FRect);
    img->TextRect(FRect, W / 2 - img->TextWidth(text) / 2 + 1, H / 2 - img->TextHeight(text) / 2 + 1, text);

    // Face. The layer's bottom-left pixel decides its transparent colour; with
    // an edge that pixel lies outside FRect, so the whole layer is given Color
    // first: otherwise it would keep whatever an earlier paint (or the white of
    // a fresh bitmap) left there, and the face layer would cover the shadow.
    FTextLayer->Transparent = true;
    layer->Font.Color = FColor2;
    layer->FillRect(Rect(0, 0, W, H));
    layer->TextRect(FRect, W / 2 - layer->TextWidth(text) / 2, H / 2 - layer->TextHeight(text) / 2, text);

    img->Draw(0, 0, *FTextLayer);
    Canvas()->Draw(0, 0, *FImage);
}

namespace Label3D {
void Register() {
    RegisterComponents("Custom components", {"TLabel3D"});
}
}  // namespace Label3D

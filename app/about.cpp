/*
 * Builds the About dialog in its constructor, with every position fixed in pixels. The main window
 * shows it modally, and both the OK button and the key handler end it through Close(), so the one
 * form can be shown again.
 */
#include "app/about.h"

#include "app/Icon.h"
#include "app/Settings.h"
#include "app/VersionRecord.h"

using namespace vcl;

// Null until main creates the form, which it does before the event loop runs.
TForm2* Form2 = nullptr;

const char* const kProductLine =
    KEMBRA_PRODUCT_NAME " v" KEMBRA_SHORT_VERSION " Freeware by " KEMBRA_MAKER ", " KEMBRA_YEARS ".";

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
    Name = "Form2";
    SetCaption("About...");
    BorderStyle = bsDialog;
    BorderIcons = 0;
    SetClientWidth(153);
    SetClientHeight(97);
    SetLeft(271);
    SetTop(220);
    SetColor(clWindow);
    TFont font;
    font.Name = "MS Sans Serif";
    font.Height = 11;
    font.Color = clWindowText;
    SetFont(font);
    PixelsPerInch = 96;
    LoadAppIcon(Icon);

    Image1 = new TImage(this);
    Image1->SetParent(this);
    // The picture spans 62 to 94 of the 97-pixel client height, below the text that ends at 59.
    Image1->SetBounds(69, 62, 32, 32);
    LoadAppIcon(Image1->Picture());
    Image1->SetAutoSize(true);
    // LoadAppIcon draws straight into the picture's bitmap, so the image is told afterwards.
    Image1->PictureChanged();

    Classic1 = new TClassic(this);
    Classic1->SetParent(this);
    Classic1->SetBounds(6, 66, 55, 25);
    Classic1->SetCaption("OK");
    TFont bold = font;
    bold.Style = fsBold;
    Classic1->SetFont(bold);
    Classic1->SetColor(clScrollBar);
    Classic1->OnClick = Method(this, &TForm2::Classic1Click);

    StaticText1 = new TStaticText(this);
    StaticText1->SetParent(this);
    StaticText1->SetBounds(5, 4, 142, 55);
    StaticText1->SetAlignment(taCenter);
    StaticText1->SetAutoSize(false);
    StaticText1->SetBorderStyle(sbsSunken);
    StaticText1->SetCaption(kProductLine);
    StaticText1->TabOrder = 1;

    // OK takes the focus only once it is pressed, so the dialog opens with
    // no focus rectangle; Enter and Escape close it from the form itself.
    KeyPreview = true;
    OnKeyDown = Method(this, &TForm2::FormKeyDown);
}

void TForm2::Classic1Click(TObject*) { Close(); }

void TForm2::FormKeyDown(TObject*, Word& Key, TShiftState) {
    if (Key != VK_RETURN && Key != VK_ESCAPE) return;
    // Key is a reference: zeroing it marks the key as handled, so the focused control doesn't act
    // on it too.
    Key = 0;
    Close();
}

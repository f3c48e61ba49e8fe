// The About dialog: the product line beside the application icon.
#pragma once

#include "controls/Classic.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TForm2 : public vcl::TForm {
public:
    explicit TForm2(vcl::TComponent* AOwner);

    TClassic* Classic1;
    vcl::TStaticText* StaticText1;
    vcl::TImage* Image1;

    void Classic1Click(vcl::TObject* Sender);
    // Enter and Escape close the dialog as OK does.
    void FormKeyDown(vcl::TObject* Sender, vcl::Word& Key, vcl::TShiftState Shift);
};

extern TForm2* Form2;

// The text of StaticText1.
extern const char* const kProductLine;

#pragma once

#include "vcl/Graphics.h"

// Fills the bitmap with the 32 x 32 application icon.
void LoadAppIcon(vcl::TBitmap& bmp);

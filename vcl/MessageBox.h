// The platform's error box: the application's exception box is one of these.
#pragma once

#include <string>

namespace vcl {

// Shows a modal box with the caption, a red error icon, the text and an OK
// button, and returns once it is closed (OK, Enter, Space or Escape).
void ShowErrorBox(const std::string& caption, const std::string& text);

}  // namespace vcl

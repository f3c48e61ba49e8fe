#include "vcl/MessageBox.h"

namespace vcl {

void ShowErrorBox(const std::string& caption, const std::string& text) {
    (void)caption;
    (void)text;
}

}  // namespace vcl

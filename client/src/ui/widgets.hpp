// The menu widgets. Only the text field's component is declared here so far,
// for the HUD's chat input; the widget module's builders and systems fill in
// the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace widgets {

// An editable single-line text field.
struct TextField {
    std::string text;         // UTF-8
    std::string placeholder;  // shown dimmed while the text is empty
    std::size_t max_len = 0;  // bytes of the UTF-8 text
    std::uint8_t mode = 0;    // 1 server address, 2 password (masked), other values free text
    friend bool operator==(const TextField&, const TextField&) = default;
};

}  // namespace widgets

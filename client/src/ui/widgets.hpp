// The kit every out-of-game screen is built from. For now only the text
// field's component, which the HUD's chat input carries; the builders and
// systems of the widgets come with the menu screens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An editable single-line field. Text changes only at its end.
struct TextField {
    std::string text;
    std::string placeholder;  // shown dimmed while the text is empty
    std::size_t max_len = 0;  // in bytes of UTF-8
    std::uint8_t mode = 0;    // widgets::MODE_FREE, MODE_ADDRESS or MODE_PASSWORD
    friend bool operator==(const TextField&, const TextField&) = default;
};

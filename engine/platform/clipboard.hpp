#pragma once
// The system clipboard, and a recording fake for tests.

#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct ClipboardResult {
    bool ok = true;
    std::string error;  // the facility's description when !ok
    explicit operator bool() const { return ok; }
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual ClipboardResult set_text(std::string_view text) = 0;
};

// Through SDL; needs SDL's video subsystem (a window backend) to be up.
class SystemClipboard final : public Clipboard {
public:
    ClipboardResult set_text(std::string_view text) override;
};

class RecordingClipboard final : public Clipboard {
public:
    ClipboardResult set_text(std::string_view text) override {
        if (fail) return {false, failure};
        texts.emplace_back(text);
        return {};
    }
    std::vector<std::string> texts;  // every accepted text, in order
    bool fail = false;               // refuse every write with `failure`
    std::string failure = "clipboard unavailable";
};

}  // namespace engine

#pragma once

#include <string>

namespace orv::engine {

// Where copied text goes: the desktop's clipboard in the window (its front end gives one), a
// text kept in memory otherwise (headless runs, tests). Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Empty when it holds no text.
    virtual std::string text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

class MemoryClipboard final : public Clipboard {
public:
    std::string text() override { return m_text; }
    void set_text(const std::string& text) override { m_text = text; }

private:
    std::string m_text;
};

} // namespace orv::engine

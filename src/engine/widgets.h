#pragma once

#include "engine/event.h"
#include "engine/rich_text.h"
#include "engine/texture.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {

enum class WidgetType { Object, Label, RichLabel, RawImage, Scrollbar, Slider, Dropdown, InputField, Button, PdfViewer };

const char* to_string(WidgetType type);

// Layout rectangle on the 1080x1920 portrait canvas, relative to the parent.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

// A node of a scene's widget tree. Every widget is also a plain object: it can be shown and hidden
// and holds children. Widgets are owned by their scene and live exactly as long as it does.
class Widget {
public:
    Widget(WidgetType type, std::string name) : m_type(type), m_name(std::move(name)) {}
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    WidgetType type() const { return m_type; }
    const std::string& name() const { return m_name; }
    Widget* parent() const { return m_parent; }
    const std::vector<Widget*>& children() const { return m_children; }

    // The object's own flag, as the scene file or a behaviour set it.
    bool active_self() const { return m_active; }
    void set_active(bool active) { m_active = active; }
    // Shown only when it and every ancestor are active.
    bool active_in_hierarchy() const;

    Rect rect;
    nlohmann::json style; // free-form styling read by the renderer (colour, font size, align …)

    // Fills `out` with the widget's state for the automation protocol's `dump`.
    virtual void describe(nlohmann::json& out) const;

private:
    friend class Scene;
    WidgetType m_type;
    std::string m_name;
    Widget* m_parent = nullptr;
    std::vector<Widget*> m_children;
    bool m_active = true;
};

class Label : public Widget {
public:
    explicit Label(std::string name, WidgetType type = WidgetType::Label) : Widget(type, std::move(name)) {}
    const std::string& text() const { return m_text; }
    // Assigning the same text again costs one comparison, so screens may set labels every frame.
    void set_text(std::string_view text)
    {
        if (text != m_text) {
            m_text.assign(text);
            ++m_revision;
        }
    }
    // Increases on every change of text; renderers and caches key on it.
    std::uint64_t revision() const { return m_revision; }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_text;
    std::uint64_t m_revision = 0;
};

// A label whose text carries markup. The markup is parsed once per change of text, on first
// use after the change, never per frame.
class RichLabel final : public Label {
public:
    explicit RichLabel(std::string name) : Label(std::move(name), WidgetType::RichLabel) {}
    const std::vector<TextRun>& runs() const;
    std::uint64_t parse_count() const { return m_parses; }
    void describe(nlohmann::json& out) const override;

private:
    mutable std::vector<TextRun> m_runs;
    mutable std::uint64_t m_parsed_revision = ~std::uint64_t{0};
    mutable std::uint64_t m_parses = 0;
};

class RawImage final : public Widget {
public:
    explicit RawImage(std::string name) : Widget(WidgetType::RawImage, std::move(name)) {}
    const TexturePtr& texture() const { return m_texture; }
    void set_texture(TexturePtr texture) { m_texture = std::move(texture); }
    void describe(nlohmann::json& out) const override;

private:
    TexturePtr m_texture;
};

// A widget that reports changes of its value through a bound event.
class ValueWidget : public Widget {
public:
    using Widget::Widget;
    EventBinding on_change;
};

// Scroll position from 0 (bottom) to 1 (top).
class Scrollbar final : public ValueWidget {
public:
    explicit Scrollbar(std::string name) : ValueWidget(WidgetType::Scrollbar, std::move(name)) {}
    double value() const { return m_value; }
    void set_value(double v);
    void describe(nlohmann::json& out) const override;

private:
    double m_value = 1.0;
};

class Slider final : public ValueWidget {
public:
    explicit Slider(std::string name) : ValueWidget(WidgetType::Slider, std::move(name)) {}
    double min() const { return m_min; }
    double max() const { return m_max; }
    double value() const { return m_value; }
    // Bounds first, then the value, which is always clamped into [min, max].
    void set_min(double v);
    void set_max(double v);
    void set_value(double v);
    void describe(nlohmann::json& out) const override;

private:
    double m_min = 0, m_max = 1, m_value = 0;
};

class Dropdown final : public ValueWidget {
public:
    explicit Dropdown(std::string name) : ValueWidget(WidgetType::Dropdown, std::move(name)) {}
    const std::vector<std::string>& options() const { return m_options; }
    void set_options(std::vector<std::string> options);
    int value() const { return m_value; }
    // Clamped to the options; returns whether the value changed.
    bool set_value(int index);
    void describe(nlohmann::json& out) const override;

private:
    std::vector<std::string> m_options;
    int m_value = 0;
};

class InputField final : public ValueWidget {
public:
    explicit InputField(std::string name) : ValueWidget(WidgetType::InputField, std::move(name)) {}
    const std::string& text() const { return m_text; }
    void set_text(std::string text) { m_text = std::move(text); }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_text;
};

class Button final : public Widget {
public:
    explicit Button(std::string name) : Widget(WidgetType::Button, std::move(name)) {}
    EventBinding on_click;
    // The text the window draws on the button, from the scene file; behaviours label buttons
    // through child labels instead, so it is not part of the automation dump.
    const std::string& caption() const { return m_caption; }
    void set_caption(std::string caption) { m_caption = std::move(caption); }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_caption;
};

// Shows one page of a PDF document. The engine keeps what to show; loading and rendering the
// document is the app's business, through the platform's PDF service.
class PdfViewer final : public Widget {
public:
    explicit PdfViewer(std::string name) : Widget(WidgetType::PdfViewer, std::move(name)) {}
    const std::string& source() const { return m_source; }
    int page() const { return m_page; }
    int page_count() const { return m_page_count; }
    void show(std::string source, int page, int page_count, TexturePtr rendered)
    {
        m_source = std::move(source);
        m_page = page;
        m_page_count = page_count;
        m_rendered = std::move(rendered);
    }
    const TexturePtr& rendered() const { return m_rendered; }
    void describe(nlohmann::json& out) const override;

private:
    std::string m_source;
    int m_page = 0;
    int m_page_count = 0;
    TexturePtr m_rendered;
};

} // namespace orv::engine

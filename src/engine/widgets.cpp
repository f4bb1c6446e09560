/*
 * Keeps the values the widgets hold within their ranges and writes each widget's state into a JSON
 * object for a dump. Each describe override first calls its base class's version, so the shared
 * keys go in before the type's own. The setters clamp what they are given and call changed(),
 * which adds to the scene's revision counter through the pointer the widget holds. They never run
 * on_change; that binding is only described here.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cmath>

namespace orv::engine {

const char* to_string(WidgetType type)
{
    switch (type) {
    case WidgetType::Object: return "object";
    case WidgetType::Label: return "label";
    case WidgetType::RichLabel: return "rich_label";
    case WidgetType::RawImage: return "raw_image";
    case WidgetType::Scrollbar: return "scrollbar";
    case WidgetType::Slider: return "slider";
    case WidgetType::Dropdown: return "dropdown";
    case WidgetType::InputField: return "input_field";
    case WidgetType::Button: return "button";
    case WidgetType::PdfViewer: return "pdf_viewer";
    }
    return "object";
}

// Walks from the widget up through its parents until the root's null parent, so one inactive panel
// hides everything below it.
bool Widget::active_in_hierarchy() const
{
    for (const Widget* w = this; w; w = w->m_parent)
        if (!w->m_active)
            return false;
    return true;
}

void Widget::describe(nlohmann::json& out) const
{
    out["name"] = m_name;
    out["type"] = to_string(m_type);
    out["parent"] = m_parent ? nlohmann::json(m_parent->name()) : nlohmann::json(nullptr);
    // The two flags differ under a hidden ancestor: a child whose own flag is set then gives
    // "active" false and "active_self" true.
    out["active"] = active_in_hierarchy();
    out["active_self"] = m_active;
    const Rect& f = m_geometry.frame;
    out["rect"] = {f.x, f.y, f.w, f.h};
    if (m_geometry.visible) {
        const Rect& v = *m_geometry.visible;
        out["visible"] = {v.x, v.y, v.w, v.h};
    } else {
        out["visible"] = nullptr;
    }
    out["layer"] = m_geometry.layer;
    // This flag and the two below are written only when true; a missing key means false.
    if (m_geometry.clipped)
        out["clipped"] = true;
    if (m_disabled)
        out["disabled"] = true;
    if (m_muted)
        out["muted"] = true;
}

namespace {
void describe_binding(nlohmann::json& out, const EventBinding& b)
{
    if (!b.bound())
        return;
    out["handler"] = b.handler;
    // Tested before is_number so that an int argument is written as a JSON integer. An argument of
    // none of these three kinds leaves "arg" out.
    if (b.arg.is_int())
        out["arg"] = b.arg.as_int();
    else if (b.arg.is_number())
        out["arg"] = b.arg.as_double();
    else if (b.arg.is_string())
        out["arg"] = b.arg.as_string();
}
} // namespace

void Label::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    out["text"] = m_text;
    // range() puts the ends in order, so a selection dragged backwards from 9 to 4 is written as
    // [4, 9].
    if (!m_selection.empty())
        out["selection"] = {m_selection.range().begin, m_selection.range().end};
    if (!m_marks.empty()) {
        auto& marks = out["marks"] = nlohmann::json::array();
        for (const TextMark& m : m_marks)
            marks.push_back({{"begin", m.begin}, {"end", m.end}, {"role", m.role}});
    }
}

bool Label::selectable() const
{
    if (!style.is_object())
        return false;
    auto it = style.find("selectable");
    // Only a JSON true counts: the type is checked first because get<bool>() throws on a string or
    // a number.
    return it != style.end() && it->is_boolean() && it->get<bool>();
}

std::string RichLabel::plain() const { return plain_text(runs()); }

const std::vector<TextRun>& RichLabel::runs() const
{
    // The parsed revision starts at the largest 64-bit value and the text's at 0, so the first
    // call always parses. The returned reference is to the cache, which the first call after a
    // text change overwrites.
    if (m_parsed_revision != revision()) {
        m_runs = parse_rich_text(text());
        m_parsed_revision = revision();
        ++m_parses;
    }
    return m_runs;
}

void RichLabel::describe(nlohmann::json& out) const
{
    Label::describe(out);
    // "text" keeps its markup, while the selection, marks and links count bytes of this plain
    // text.
    out["plain"] = plain_text(runs());
    // Its links in reading order, as Tab reaches them.
    const auto links = links_of(runs());
    if (!links.empty()) {
        const std::string text = plain_text(runs());
        nlohmann::json list = nlohmann::json::array();
        for (const TextLink& link : links)
            list.push_back({{"text", text.substr(link.begin, link.end - link.begin)}, {"target", link.target}});
        out["links"] = std::move(list);
    }
}

void RawImage::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    if (m_texture)
        out["texture"] = {{"width", m_texture->width}, {"height", m_texture->height}};
    else
        out["texture"] = nullptr;
}

void Scrollbar::set_value(double v)
{
    // NaN would pass through clamp and compare unequal to any value, counting as a change on every
    // call.
    if (std::isnan(v))
        return;
    const double next = std::clamp(v, 0.0, 1.0);
    if (next != m_value) {
        m_value = next;
        changed();
    }
}

void Scrollbar::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    out["value"] = m_value;
    describe_binding(out, on_change);
}

// The new bound wins: a minimum above the maximum pulls the maximum up, which also keeps clamp's
// low bound from exceeding its high one. From 0..1 with value 0, set_min(5) gives 5..5 with value
// 5; set_max(10) then opens the range to 5..10.
void Slider::set_min(double v)
{
    if (std::isnan(v) || v == m_min)
        return;
    changed();
    m_min = v;
    if (m_max < m_min)
        m_max = m_min;
    m_value = std::clamp(m_value, m_min, m_max);
}

void Slider::set_max(double v)
{
    if (std::isnan(v) || v == m_max)
        return;
    changed();
    m_max = v;
    // Mirrors set_min: with 5..10 and value 8, a maximum of 3 gives 3..3 and value 3.
    if (m_min > m_max)
        m_min = m_max;
    m_value = std::clamp(m_value, m_min, m_max);
}

void Slider::set_value(double v)
{
    if (std::isnan(v))
        return;
    const double next = std::clamp(v, m_min, m_max);
    if (next != m_value) {
        m_value = next;
        changed();
    }
}

void Slider::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    out["value"] = m_value;
    out["min"] = m_min;
    out["max"] = m_max;
    describe_binding(out, on_change);
}

void Dropdown::set_options(std::vector<std::string> options)
{
    if (options != m_options) {
        m_options = std::move(options);
        changed();
    }
    // The index is kept, not the chosen text: index 4 becomes 2 when three options remain. An
    // empty list is handled apart because its upper bound would be -1, below clamp's lower bound.
    if (m_options.empty())
        m_value = 0;
    else
        m_value = std::clamp(m_value, 0, static_cast<int>(m_options.size()) - 1);
}

bool Dropdown::set_value(int index)
{
    int clamped = m_options.empty() ? 0 : std::clamp(index, 0, static_cast<int>(m_options.size()) - 1);
    // Compared after clamping, so asking for 7 when the last of three options is already chosen
    // returns false.
    if (clamped == m_value)
        return false;
    m_value = clamped;
    changed();
    return true;
}

void Dropdown::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    out["value"] = m_value;
    out["options"] = m_options;
    describe_binding(out, on_change);
}

void InputField::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    out["text"] = m_text;
    describe_binding(out, on_change);
}

void Button::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    describe_binding(out, on_click);
}

void PdfViewer::describe(nlohmann::json& out) const
{
    Widget::describe(out);
    // An address's query string may carry an access token; a dump never shows one.
    out["source"] = m_source.substr(0, m_source.find('?'));
    // The page last passed to show(), counted from 1; set_view() does not alter it.
    out["page"] = m_page;
    out["page_count"] = m_page_count;
}

} // namespace orv::engine

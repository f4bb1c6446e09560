#include "frontends/window/scene_renderer.h"

#include "frontends/window/pdf_pages.h"
#include "frontends/window/style.h"
#include "frontends/window/texture_cache.h"

#include "engine/focus.h"
#include "engine/rich_text.h"
#include "engine/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <tuple>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::frontends::window {

namespace {

using engine::Widget;
using engine::WidgetType;
using Kind = FrameLayout::Target::Kind;

// The colours the renderer draws of its own accord, each the colour of a theme role (theme.h).
struct Palette {
    Rgba letterbox_colour, canvas_colour, label_colour, button_colour, caption_colour, placeholder_picture,
        focus_colour, field_colour, field_border, field_border_active, hint_colour, selection_colour,
        option_highlight, track_colour, scroll_track, scroll_thumb, pdf_background, pdf_bar, dim_colour,
        card_colour, card_message, secondary_button, banner_colour, press_shade, hover_shade, shadow, link_colour;

    explicit Palette(engine::Theme theme)
    {
        auto role = [theme](std::string_view name) { return engine::theme_colour(theme, name).value_or(0xff00ffff); };
        letterbox_colour = role("letterbox");
        canvas_colour = role("canvas");
        label_colour = role("label_text");
        button_colour = role("primary");
        caption_colour = role("on_primary");
        placeholder_picture = role("picture_placeholder");
        focus_colour = role("focus_ring");
        field_colour = role("field");
        field_border = role("field_border");
        field_border_active = role("field_border_active");
        hint_colour = role("field_hint");
        selection_colour = role("selection");
        option_highlight = role("option_highlight");
        track_colour = role("slider_track");
        scroll_track = role("scrollbar_track");
        scroll_thumb = role("scrollbar_thumb");
        pdf_background = role("pdf_surround");
        pdf_bar = role("pdf_bar");
        dim_colour = role("dim");
        card_colour = role("card");
        card_message = role("card_message");
        secondary_button = role("card_button");
        banner_colour = role("banner");
        press_shade = role("press_shade");
        hover_shade = role("hover_shade");
        shadow = role("shadow");
        link_colour = role("accent_text");
    }
};

// Sizes in logical pixels, but for the border's, which is in output pixels at ratio 1.
constexpr float focus_ring_px = 2;
constexpr float border_px = 2;
constexpr float field_padding = 10;
constexpr float banner_height = 75;
constexpr float modal_card_width = 480; // the widest a device's card grows in a wide window

Rgba mix(Rgba c, Rgba with, float amount)
{
    auto channel = [&](int shift) {
        const float a = static_cast<float>((c >> shift) & 0xff), b = static_cast<float>((with >> shift) & 0xff);
        return static_cast<Rgba>(std::lround(a + (b - a) * amount)) << shift;
    };
    return channel(24) | channel(16) | channel(8) | (c & 0xff);
}
Rgba lighten(Rgba c) { return mix(c, 0xffffffff, 0.14f); }
Rgba darken(Rgba c) { return mix(c, 0x000000ff, 0.2f); }

bool empty(const Rect& r) { return r.w <= 0 || r.h <= 0; }

} // namespace

// Draws in the palette of its theme, whose colours its members name.
struct SceneRenderer::Impl : Palette {
    // A text laid out for a widget, kept until its text, revision or request changes, so that an
    // unchanged widget costs no lookup in the text engine at all.
    struct TextSlot {
        std::string text;
        std::uint64_t revision = ~std::uint64_t{0};
        TextRequest request;
        std::shared_ptr<const TextLayout> layout;
    };
    struct Entry {
        WidgetStyle style;
        engine::Theme theme = engine::Theme::Light; // the theme `style` has its colours from
        const engine::Scrollbar* bar = nullptr; // the scrollbar a scroll view names
        TextSlot text;
        float input_scroll = 0; // pixels the field's text is shifted left to show the caret
        // The boxes of a rich label's links as last drawn (logical pixels), where the focus ring
        // goes when the focus is on one; a link broken over lines has the box around its pieces.
        std::vector<Rect> link_boxes;
    };

    SDL_Renderer* renderer;
    TextEngine& text;
    PdfPages* pdf;
    TextureCache textures;

    std::unordered_map<const Widget*, Entry> entries;
    std::unordered_map<const engine::Scrollbar*, const Widget*> bar_views;
    const engine::Scene* scene = nullptr;
    std::size_t scene_widgets = 0;
    const Widget* scene_first = nullptr;
    std::string scene_name;

    // This frame's inputs and what it found.
    const engine::Interaction* interaction = nullptr;
    // The engine's keyboard focus, and whether its ring shows.
    const engine::Widget* focused = nullptr;
    int focused_link = -1;
    bool ring_shown = false;
    CanvasTransform t;
    float text_scale = 1;
    double time = 0;
    FrameLayout* layout = nullptr;
    // The part of the canvas the target shows, in logical pixels.
    Rect window;
    // The boxes a scrollbar's thumb answers in, for the scroll areas they move.
    bool open_dropdown_drawn = false;
    SDL_Rect current_clip{0, 0, -1, -1};
    SDL_BlendMode current_blend = SDL_BLENDMODE_INVALID;
    std::map<std::tuple<int, int, Rgba>, std::array<SdlTexture, 4>> corner_masks;

    engine::Theme theme = engine::Theme::Light;

    Impl(SDL_Renderer* r, TextEngine& te, PdfPages* pages)
        : Palette(engine::Theme::Light), renderer(r), text(te), pdf(pages), textures(r)
    {
    }

    // ---- drawing primitives (pixels) ----

    int px_x(float x) const { return static_cast<int>(std::lround(t.offset_x + x * t.scale)); }
    int px_y(float y) const { return static_cast<int>(std::lround(t.offset_y + y * t.scale)); }
    // Edges are rounded one by one, so boxes that touch in logical pixels touch in pixels too.
    SDL_Rect to_px(const Rect& r) const
    {
        const int x0 = px_x(r.x), y0 = px_y(r.y);
        return SDL_Rect{x0, y0, px_x(r.x + r.w) - x0, px_y(r.y + r.h) - y0};
    }

    void set_colour(Rgba c)
    {
        const SDL_BlendMode blend = (c & 0xff) == 0xff ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
        if (blend != current_blend) {
            SDL_SetRenderDrawBlendMode(renderer, blend);
            current_blend = blend;
        }
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(c >> 24), static_cast<Uint8>(c >> 16),
                               static_cast<Uint8>(c >> 8), static_cast<Uint8>(c));
    }

    void set_clip(const Rect& clip)
    {
        const SDL_Rect r = to_px(clip);
        if (r.x == current_clip.x && r.y == current_clip.y && r.w == current_clip.w && r.h == current_clip.h)
            return;
        current_clip = r;
        SDL_RenderSetClipRect(renderer, &r);
    }

    int radius_px(float radius, const SDL_Rect& r) const
    {
        const int px = static_cast<int>(std::lround(radius * t.scale));
        return std::clamp(px, 0, std::max(0, std::min(r.w, r.h) / 2));
    }

    // The four corners of a rounded rectangle (or of its outline `thickness` pixels wide; 0 for a
    // filled one) in `colour`, whose alpha at each pixel is its coverage so that curves come out
    // smooth. Made once per radius, thickness and colour: a corner drawn as it is blends much
    // faster in the software renderer than a white mask tinted at each draw.
    const std::array<SdlTexture, 4>& corners(int radius, int thickness, Rgba colour)
    {
        const auto key = std::make_tuple(radius, thickness, colour);
        if (auto found = corner_masks.find(key); found != corner_masks.end())
            return found->second;
        // A window being resized passes through many scales, each with radii of its own.
        if (corner_masks.size() >= 64)
            corner_masks.clear();
        auto& made = corner_masks[key];
        constexpr int samples = 4;
        const float outer = static_cast<float>(radius);
        const float inner = thickness > 0 ? std::max(0.0f, outer - static_cast<float>(thickness)) : 0;
        // Coverage of the top-left corner; the other three are its mirror images.
        std::vector<std::uint8_t> alpha(static_cast<std::size_t>(radius * radius));
        for (int j = 0; j < radius; ++j)
            for (int i = 0; i < radius; ++i) {
                int inside = 0;
                for (int sj = 0; sj < samples; ++sj)
                    for (int si = 0; si < samples; ++si) {
                        const float dx = outer - (static_cast<float>(i) + (static_cast<float>(si) + 0.5f) / samples);
                        const float dy = outer - (static_cast<float>(j) + (static_cast<float>(sj) + 0.5f) / samples);
                        const float d2 = dx * dx + dy * dy;
                        inside += d2 <= outer * outer && (thickness == 0 || d2 >= inner * inner);
                    }
                alpha[static_cast<std::size_t>(j * radius + i)] =
                    static_cast<std::uint8_t>((inside * 255 + samples * samples / 2) / (samples * samples));
            }
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(radius * radius * 4));
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = static_cast<std::uint8_t>(colour >> 24);
            rgba[i + 1] = static_cast<std::uint8_t>(colour >> 16);
            rgba[i + 2] = static_cast<std::uint8_t>(colour >> 8);
        }
        const unsigned opacity = colour & 0xff;
        for (int corner = 0; corner < 4; ++corner) {
            const bool flip_x = corner == 1 || corner == 3, flip_y = corner >= 2;
            for (int j = 0; j < radius; ++j)
                for (int i = 0; i < radius; ++i) {
                    const int si = flip_x ? radius - 1 - i : i, sj = flip_y ? radius - 1 - j : j;
                    rgba[static_cast<std::size_t>((j * radius + i) * 4 + 3)] = static_cast<std::uint8_t>(
                        (alpha[static_cast<std::size_t>(sj * radius + si)] * opacity + 127) / 255);
                }
            made[static_cast<std::size_t>(corner)] = make_texture(renderer, rgba.data(), radius, radius);
            if (auto* tex = made[static_cast<std::size_t>(corner)].get())
                SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        }
        return made;
    }

    void draw_corners(const SDL_Rect& r, Rgba colour, int radius, int thickness)
    {
        const auto& masks = corners(radius, thickness, colour);
        const SDL_Rect at[4] = {{r.x, r.y, radius, radius},
                                {r.x + r.w - radius, r.y, radius, radius},
                                {r.x, r.y + r.h - radius, radius, radius},
                                {r.x + r.w - radius, r.y + r.h - radius, radius, radius}};
        for (int i = 0; i < 4; ++i)
            if (SDL_Texture* corner = masks[static_cast<std::size_t>(i)].get())
                SDL_RenderCopy(renderer, corner, nullptr, &at[i]);
    }

    void fill_px(const SDL_Rect& r, Rgba colour, int radius = 0)
    {
        if (r.w <= 0 || r.h <= 0 || (colour & 0xff) == 0)
            return;
        radius = std::min(radius, std::min(r.w, r.h) / 2);
        set_colour(colour);
        if (radius <= 0) {
            SDL_RenderFillRect(renderer, &r);
            return;
        }
        // The corners, and three rectangles between them; no pixel is covered twice, so
        // translucent fills stay even.
        const SDL_Rect parts[3] = {{r.x + radius, r.y, r.w - 2 * radius, r.h},
                                   {r.x, r.y + radius, radius, r.h - 2 * radius},
                                   {r.x + r.w - radius, r.y + radius, radius, r.h - 2 * radius}};
        SDL_RenderFillRects(renderer, parts, 3);
        draw_corners(r, colour, radius, 0);
    }
    void fill(const Rect& box, Rgba colour, float radius = 0)
    {
        const SDL_Rect r = to_px(box);
        fill_px(r, colour, radius_px(radius, r));
    }

    // An outline `thickness` pixels wide inside `r`, following its rounded corners.
    void outline_px(const SDL_Rect& r, Rgba colour, int thickness, int radius)
    {
        if (r.w <= 0 || r.h <= 0 || thickness <= 0)
            return;
        thickness = std::min(thickness, std::min(r.w, r.h) / 2);
        radius = std::max(std::min(radius, std::min(r.w, r.h) / 2), thickness);
        set_colour(colour);
        const SDL_Rect edges[4] = {{r.x + radius, r.y, r.w - 2 * radius, thickness},
                                   {r.x + radius, r.y + r.h - thickness, r.w - 2 * radius, thickness},
                                   {r.x, r.y + radius, thickness, r.h - 2 * radius},
                                   {r.x + r.w - thickness, r.y + radius, thickness, r.h - 2 * radius}};
        SDL_RenderFillRects(renderer, edges, 4);
        if (radius == thickness) {
            // Square corners: the blocks the edges leave out.
            const SDL_Rect blocks[4] = {{r.x, r.y, radius, radius},
                                        {r.x + r.w - radius, r.y, radius, radius},
                                        {r.x, r.y + r.h - radius, radius, radius},
                                        {r.x + r.w - radius, r.y + r.h - radius, radius, radius}};
            SDL_RenderFillRects(renderer, blocks, 4);
            return;
        }
        draw_corners(r, colour, radius, thickness);
    }

    int ring_px() const { return std::max(2, static_cast<int>(std::lround(focus_ring_px * t.scale))); }

    void focus_ring(const Rect& box, float radius)
    {
        const int ring = ring_px();
        const SDL_Rect inner = to_px(box);
        const SDL_Rect r{inner.x - ring, inner.y - ring, inner.w + 2 * ring, inner.h + 2 * ring};
        const int rounded = radius_px(radius, inner);
        outline_px(r, focus_colour, ring, rounded > 0 ? rounded + ring : 0);
    }

    // Draws a picture into `box` by `fit`; false when there is nothing to draw.
    bool picture(const engine::TexturePtr& source, const Rect& box, ImageFit fit)
    {
        if (!source || source->width <= 0 || source->height <= 0)
            return false;
        const SDL_Rect r = to_px(box);
        if (r.w <= 0 || r.h <= 0)
            return true;
        const float tw = static_cast<float>(source->width), th = static_cast<float>(source->height);
        const float bw = static_cast<float>(r.w), bh = static_cast<float>(r.h);
        // Where the picture goes, and which part of it (in its own pixels) shows there.
        SDL_Rect dst = r;
        float sx = 0, sy = 0, sw = tw, sh = th;
        switch (fit) {
        case ImageFit::Fill: break;
        case ImageFit::Contain: {
            const float s = std::min(bw / tw, bh / th);
            const int w = static_cast<int>(std::lround(tw * s)), h = static_cast<int>(std::lround(th * s));
            dst = SDL_Rect{r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
            break;
        }
        case ImageFit::Cover: {
            // The middle part of the picture with the box's shape, so nothing spills out of it.
            const float s = std::max(bw / tw, bh / th);
            sw = std::min(tw, bw / s);
            sh = std::min(th, bh / s);
            sx = (tw - sw) / 2;
            sy = (th - sh) / 2;
            break;
        }
        }
        // The whole picture at the scale it is shown at: a reduced copy when it is much larger.
        const int whole_w = std::max(1, static_cast<int>(std::lround(static_cast<float>(dst.w) * tw / sw)));
        const int whole_h = std::max(1, static_cast<int>(std::lround(static_cast<float>(dst.h) * th / sh)));
        const auto shown = textures.get(source, whole_w, whole_h);
        if (!shown.texture)
            return false;
        const float kx = static_cast<float>(shown.width) / tw, ky = static_cast<float>(shown.height) / th;
        const SDL_Rect src{static_cast<int>(std::lround(sx * kx)), static_cast<int>(std::lround(sy * ky)),
                           std::max(1, static_cast<int>(std::lround(sw * kx))),
                           std::max(1, static_cast<int>(std::lround(sh * ky)))};
        SDL_RenderCopy(renderer, shown.texture, &src, &dst);
        return true;
    }

    void triangle(float x0, float y0, float x1, float y1, float x2, float y2, Rgba c)
    {
        const SDL_Color colour{static_cast<Uint8>(c >> 24), static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8),
                               static_cast<Uint8>(c)};
        const std::array<SDL_Vertex, 3> v{
            SDL_Vertex{{t.offset_x + x0 * t.scale, t.offset_y + y0 * t.scale}, colour, {0, 0}},
            SDL_Vertex{{t.offset_x + x1 * t.scale, t.offset_y + y1 * t.scale}, colour, {0, 0}},
            SDL_Vertex{{t.offset_x + x2 * t.scale, t.offset_y + y2 * t.scale}, colour, {0, 0}},
        };
        SDL_RenderGeometry(renderer, nullptr, v.data(), 3, nullptr, 0);
    }

    // ---- text ----

    TextRequest request(const WidgetStyle& st, float width, Rgba default_colour, Align default_align) const
    {
        // Set as the engine measured it (text_measurer.h): the text scale in the font size, and
        // the pixel ratio as the scale.
        TextRequest r;
        r.font_size = st.font_size * text_scale;
        r.bold = st.bold;
        r.italic = st.italic;
        r.color = st.color.value_or(default_colour);
        r.align = st.align.value_or(default_align);
        r.wrap = st.wrap;
        // A text kept to one line ends in "…" where it would cross its box, as measured.
        r.ellipsis = !st.wrap;
        r.width = std::max(0.0f, width * t.scale);
        r.scale = t.scale;
        return r;
    }

    // The plain text `value` laid out in a widget's slot.
    const TextLayout& slot_plain(TextSlot& slot, std::string_view value, const TextRequest& req)
    {
        if (!slot.layout || slot.revision != 0 || slot.text != value || slot.request != req) {
            slot.layout = text.layout_plain(value, req);
            slot.text.assign(value);
            slot.revision = 0;
            slot.request = req;
        }
        return *slot.layout;
    }

    const TextLayout& label_layout(const engine::Label& label, Entry& e, float width)
    {
        TextRequest req = request(e.style, width, label_colour, Align::Left);
        // A label kept to one line says that it goes on rather than running out of its box.
        req.ellipsis = !req.wrap;
        TextSlot& slot = e.text;
        // Shifted by one so that no label revision equals the 0 that marks a plain text's slot.
        const std::uint64_t revision = label.revision() + 1;
        if (!slot.layout || slot.revision != revision || slot.request != req) {
            if (label.type() == WidgetType::RichLabel) {
                // Links are set in the theme's accent, unless the text gives them a colour.
                std::vector<engine::TextRun> runs = static_cast<const engine::RichLabel&>(label).runs();
                for (engine::TextRun& run : runs)
                    if (!run.link.empty() && !run.color)
                        run.color = link_colour >> 8;
                slot.layout = text.layout(&label, label.revision(), runs, req);
            } else
                slot.layout = text.layout_plain(label.text(), req);
            slot.revision = revision;
            slot.request = req;
        }
        return *slot.layout;
    }

    // `selected`: bytes of the text drawn over the selection's highlight (a text view's), which
    // lies over the backgrounds of its `marks`. Returns the output-pixel top the text was drawn at.
    float draw_text(const TextLayout& l, float x_px, const Rect& box, VAlign valign, const Rect& clip,
                    engine::TextRange selected = {}, std::span<const engine::TextMark> marks = {})
    {
        const SDL_Rect b = to_px(box);
        float y = static_cast<float>(b.y);
        if (valign == VAlign::Middle)
            y += (static_cast<float>(b.h) - l.height()) / 2;
        else if (valign == VAlign::Bottom)
            y += static_cast<float>(b.h) - l.height();
        for (const engine::TextMark& mark : marks)
            if (mark.end > mark.begin)
                text.draw_selection(l, x_px, std::round(y), mark.begin, mark.end,
                                    engine::theme_colour(theme, mark.role).value_or(selection_colour), to_px(clip));
        if (!selected.empty())
            text.draw_selection(l, x_px, std::round(y), selected.begin, selected.end, selection_colour, to_px(clip));
        text.draw(l, x_px, std::round(y), to_px(clip));
        return std::round(y);
    }

    // Underlines each link of a rich label drawn at (x_px, y_px), line by line, and keeps the
    // box around it for the focus ring.
    void underline_links(const engine::RichLabel& label, const TextLayout& l, float x_px, float y_px, Entry& e)
    {
        const auto links = engine::links_of(label.runs());
        if (links.empty())
            return;
        const std::string plain = engine::plain_text(label.runs());
        const int thickness = std::max(1, static_cast<int>(std::lround(t.scale * text_scale)));
        for (const engine::TextLink& link : links) {
            float left = 0, top = 0, right = 0, bottom = 0;
            bool any = false;
            // A piece of the link on one line: from `from` to `to` at the same height.
            auto piece = [&](const TextLayout::Caret& from, float to_x) {
                if (to_x <= from.x)
                    return;
                const float base = y_px + from.y + from.height;
                fill_px(SDL_Rect{static_cast<int>(std::lround(x_px + from.x)), static_cast<int>(std::lround(base)) - thickness,
                                 static_cast<int>(std::lround(to_x - from.x)), thickness},
                        link_colour);
                const float x0 = x_px + from.x, y0 = y_px + from.y;
                if (!any) {
                    left = x0, top = y0, right = x_px + to_x, bottom = base;
                    any = true;
                } else {
                    left = std::min(left, x0), top = std::min(top, y0);
                    right = std::max(right, x_px + to_x), bottom = std::max(bottom, base);
                }
            };
            TextLayout::Caret start = l.caret(link.begin), last = start;
            for (std::size_t at = link.begin; at < link.end;) {
                at = engine::next_boundary(plain, at);
                const TextLayout::Caret c = l.caret(at);
                if (c.y != start.y) {
                    // Broken onto the next line: what went before is one piece.
                    piece(start, last.x);
                    start = c;
                }
                last = c;
                if (at >= plain.size())
                    break;
            }
            piece(start, last.x);
            // In logical pixels, as the widgets' frames are.
            e.link_boxes.push_back(any ? Rect{(left - t.offset_x) / t.scale, (top - t.offset_y) / t.scale,
                                              (right - left) / t.scale, (bottom - top) / t.scale}
                                       : Rect{});
        }
    }

    // ---- widgets ----

    // The box a widget's own text is set in: its frame less its layout padding, as the engine
    // measured the text.
    static Rect text_box(const Widget& w, const Rect& box)
    {
        const auto& p = w.layout.padding; // top, right, bottom, left
        return Rect{box.x + p[3], box.y + p[0], std::max(0.0f, box.w - p[1] - p[3]), std::max(0.0f, box.h - p[0] - p[2])};
    }

    Entry& entry(const Widget& w)
    {
        auto found = entries.find(&w);
        if (found != entries.end()) {
            // A style read in another theme is read again for its colours.
            if (found->second.theme != theme) {
                found->second.style = parse_style(w.style, theme);
                found->second.theme = theme;
            }
            return found->second;
        }
        Entry& e = entries[&w];
        e.style = parse_style(w.style, theme);
        e.theme = theme;
        if (e.style.scroll == ScrollDirection::Vertical && !e.style.scrollbar.empty() && scene) {
            if (auto* bar = scene->find_as<engine::Scrollbar>(e.style.scrollbar)) {
                e.bar = bar;
                bar_views[bar] = &w;
            }
        }
        return e;
    }

    // Draws one widget where the engine laid it out; the scene's drawing order (engine/focus.h)
    // puts children over their parents and every panel over the layer under it.
    void draw_widget(const Widget& w)
    {
        const engine::Geometry& g = w.geometry();
        Entry& e = entry(w);
        const WidgetStyle& st = e.style;
        const Rect box = g.frame;
        const Rect visible = g.visible ? intersect(*g.visible, window) : Rect{box.x, box.y, 0, 0};
        const bool shown = !empty(visible);
        if (shown) {
            set_clip(visible);
            draw_self(w, e, box, visible);
        }
        if (shown && ring_shown && focused == &w) {
            // The ring stands just outside the box, so it may pass the box's clip by as much, on
            // the sides where nothing cuts the box itself.
            const float ring = static_cast<float>(ring_px()) / t.scale;
            const float left = visible.x <= box.x ? ring : 0, top = visible.y <= box.y ? ring : 0;
            const float right = visible.x + visible.w >= box.x + box.w ? ring : 0;
            const float bottom = visible.y + visible.h >= box.y + box.h ? ring : 0;
            const Rect around{visible.x - left, visible.y - top, visible.w + left + right, visible.h + top + bottom};
            set_clip(intersect(around, window));
            if (focused_link >= 0 && static_cast<std::size_t>(focused_link) < e.link_boxes.size()) {
                // On a link of a rich label: around that link's text.
                set_clip(window);
                const Rect& link = e.link_boxes[static_cast<std::size_t>(focused_link)];
                focus_ring(Rect{link.x - 2, link.y - 1, link.w + 4, link.h + 2}, 2);
            } else {
                focus_ring(box, st.radius);
            }
        }
    }

    void background(const WidgetStyle& st, const Rect& box, std::optional<Rgba> fallback_bg = std::nullopt,
                    std::optional<Rgba> fallback_border = std::nullopt)
    {
        const SDL_Rect r = to_px(box);
        const int radius = radius_px(st.radius, r);
        if (auto bg = st.background ? st.background : fallback_bg)
            fill_px(r, *bg, radius);
        if (auto border = st.border ? st.border : fallback_border)
            outline_px(r, *border, std::max(1, static_cast<int>(std::lround(border_px * std::max(1.0f, t.scale)))),
                       radius);
    }

    void draw_self(const Widget& w, Entry& e, const Rect& box, const Rect& clip)
    {
        const WidgetStyle& st = e.style;
        switch (w.type()) {
        case WidgetType::Object:
            background(st, box);
            break;
        case WidgetType::Label:
        case WidgetType::RichLabel: {
            background(st, box);
            const auto& label = static_cast<const engine::Label&>(w);
            if (label.text().empty())
                break;
            const Rect inner = text_box(w, box);
            const TextLayout& l = label_layout(label, e, inner.w);
            const VAlign valign = st.valign.value_or(st.fit_height ? VAlign::Top : VAlign::Middle);
            const float y = draw_text(l, static_cast<float>(px_x(inner.x)), inner, valign, clip, label.selection().range(),
                                      label.marks());
            e.link_boxes.clear();
            if (label.type() == WidgetType::RichLabel)
                underline_links(static_cast<const engine::RichLabel&>(label), l, static_cast<float>(px_x(inner.x)), y, e);
            break;
        }
        case WidgetType::RawImage: {
            background(st, box);
            const auto& image = static_cast<const engine::RawImage&>(w);
            if (!picture(image.texture(), box, st.fit))
                fill(box, placeholder_picture, st.radius);
            break;
        }
        case WidgetType::Button: draw_button(static_cast<const engine::Button&>(w), e, box, clip); break;
        case WidgetType::Slider: {
            const auto& slider = static_cast<const engine::Slider&>(w);
            const SDL_Rect r = to_px(box);
            const int radius = radius_px(st.radius, r);
            fill_px(r, st.background.value_or(track_colour), radius);
            const double span = slider.max() - slider.min();
            const double part = span > 0 ? (slider.value() - slider.min()) / span : 0;
            SDL_Rect done = r;
            done.w = static_cast<int>(std::lround(r.w * std::clamp(part, 0.0, 1.0)));
            fill_px(done, st.color.value_or(button_colour), std::min(radius, done.w / 2));
            if (st.border)
                outline_px(r, *st.border, 2, radius);
            break;
        }
        case WidgetType::Scrollbar: draw_scrollbar(static_cast<const engine::Scrollbar&>(w), e, box); break;
        case WidgetType::Dropdown: draw_dropdown(static_cast<const engine::Dropdown&>(w), e, box, clip); break;
        case WidgetType::InputField: draw_input(static_cast<const engine::InputField&>(w), e, box, clip); break;
        case WidgetType::PdfViewer: draw_pdf(static_cast<const engine::PdfViewer&>(w), e, box, clip); break;
        }
    }

    void draw_button(const engine::Button& b, Entry& e, const Rect& box, const Rect& clip)
    {
        const WidgetStyle& st = e.style;
        // An inert button, and one at the end of its range, is drawn faded into what lies behind
        // it, in every theme, and shows no hover or press.
        const bool disabled = b.disabled() || b.muted();
        auto muted = [disabled](Rgba c) {
            return disabled ? (c & 0xffffff00u) | static_cast<Rgba>(std::lround(static_cast<float>(c & 0xffu) * 0.4f)) : c;
        };
        const bool pressed = !disabled && interaction && interaction->pressed() == &b;
        const bool hovered = !disabled && interaction && interaction->hovered() == &b;
        const SDL_Rect r = to_px(box);
        const int radius = radius_px(st.radius, r);
        if (st.transparent) {
            // Drawn over the card it makes clickable: a faint shade is all the feedback it gives.
            if (pressed)
                fill_px(r, press_shade, radius);
            else if (hovered)
                fill_px(r, hover_shade, radius);
        } else {
            Rgba bg = st.background.value_or(button_colour);
            if (pressed)
                bg = darken(bg);
            else if (hovered)
                bg = lighten(bg);
            fill_px(r, muted(bg), radius);
            if (st.border)
                outline_px(r, muted(*st.border), 2, radius);
        }
        if (!b.caption().empty()) {
            const Rect inner = text_box(b, box);
            TextRequest req = request(st, inner.w, st.transparent ? label_colour : caption_colour, Align::Center);
            req.color = muted(req.color);
            const TextLayout& l = slot_plain(e.text, b.caption(), req);
            draw_text(l, static_cast<float>(px_x(inner.x)), inner, st.valign.value_or(VAlign::Middle), clip);
        }
    }

    void draw_scrollbar(const engine::Scrollbar& bar, Entry& e, const Rect& box)
    {
        const WidgetStyle& st = e.style;
        // The thumb's length is the share of the content the view shows, its place the view's
        // offset; a bar that no view follows shows its own value (1 = top) with a quarter thumb.
        float fraction = 0.25f;
        float down = 1 - static_cast<float>(std::clamp(bar.value(), 0.0, 1.0));
        const engine::ScrollState* scroll = nullptr;
        if (auto found = bar_views.find(&bar); found != bar_views.end())
            scroll = found->second->scroll_state();
        if (scroll) {
            fraction = scroll->content > 0 ? std::min(1.0f, scroll->viewport.h / scroll->content) : 1.0f;
            down = scroll->max_offset > 0 ? std::clamp(scroll->offset / scroll->max_offset, 0.0f, 1.0f) : 0.0f;
        }
        if (scroll && scroll->max_offset <= 0)
            return; // nothing to scroll: no bar to show
        const float track_w = std::min(box.w, 7.0f);
        const Rect track{box.x + (box.w - track_w) / 2, box.y, track_w, box.h};
        fill(track, st.background.value_or(scroll_track), track_w / 2);
        const float thumb_h = std::min(box.h, std::max(engine::min_thumb, box.h * fraction));
        const Rect thumb{track.x, box.y + down * (box.h - thumb_h), track_w, thumb_h};
        fill(thumb, st.color.value_or(scroll_thumb), track_w / 2);
    }

    void draw_dropdown(const engine::Dropdown& d, Entry& e, const Rect& box, const Rect& clip)
    {
        const WidgetStyle& st = e.style;
        const bool open = interaction && interaction->popup() && interaction->popup()->dropdown == &d;
        background(st, box, field_colour, open || focused == &d ? field_border_active : field_border);
        const float chevron = std::min(box.h * 0.6f, 30.0f);
        const auto& options = d.options();
        const std::string_view current =
            d.value() >= 0 && d.value() < static_cast<int>(options.size()) ? std::string_view(options[d.value()]) : "";
        if (!current.empty()) {
            TextRequest req = request(st, box.w - 2 * field_padding - chevron, label_colour, Align::Left);
            req.wrap = false;
            req.ellipsis = true;
            const TextLayout& l = slot_plain(e.text, current, req);
            const Rect inner{box.x + field_padding, box.y, box.w - 2 * field_padding - chevron, box.h};
            draw_text(l, static_cast<float>(px_x(inner.x)), inner, VAlign::Middle, intersect(clip, inner));
        }
        const float cx = box.x + box.w - field_padding - chevron / 2, cy = box.y + box.h / 2;
        const float half = chevron * 0.3f;
        const Rgba c = st.color.value_or(label_colour);
        if (open)
            triangle(cx - half, cy + half * 0.55f, cx + half, cy + half * 0.55f, cx, cy - half * 0.6f, c);
        else
            triangle(cx - half, cy - half * 0.55f, cx + half, cy - half * 0.55f, cx, cy + half * 0.6f, c);
        if (open)
            open_dropdown_drawn = true;
    }

    // The option list of the open dropdown, over everything else of the scene, where the engine
    // laid it out.
    void draw_option_list(const engine::Interaction::Popup& p)
    {
        const engine::Dropdown& d = *p.dropdown;
        const Entry& e = entry(d);
        const auto& options = d.options();
        const Rect list = p.list;
        const float row_h = p.row_height;
        const int count = static_cast<int>(options.size());
        if (row_h <= 0 || empty(list))
            return;
        const float scroll = std::clamp(p.scroll, 0.0f, p.max_scroll);

        set_clip(window);
        // A soft edge under the list sets it apart from the screen below.
        fill(Rect{list.x + 2, list.y + 3, list.w, list.h}, shadow);
        fill(list, field_colour);
        set_clip(intersect(list, window));
        const int first = static_cast<int>(scroll / row_h);
        const int last = std::min(count, static_cast<int>(std::ceil((scroll + list.h) / row_h)));
        TextRequest req = request(e.style, list.w - 2 * engine::field_padding, label_colour, Align::Left);
        req.wrap = false;
        req.ellipsis = true;
        for (int i = first; i < last; ++i) {
            const Rect row{list.x, list.y + static_cast<float>(i) * row_h - scroll, list.w, row_h};
            if (i == p.highlight)
                fill(row, option_highlight);
            TextRequest row_req = req;
            row_req.bold = req.bold || i == d.value();
            auto l = text.layout_plain(options[static_cast<std::size_t>(i)], row_req);
            const Rect inner{row.x + engine::field_padding, row.y, row.w - 2 * engine::field_padding, row.h};
            draw_text(*l, static_cast<float>(px_x(inner.x)), inner, VAlign::Middle, list);
        }
        if (p.max_scroll > 0) {
            const float thumb_h = std::max(engine::min_thumb, list.h * list.h / (row_h * static_cast<float>(count)));
            const float thumb_y = list.y + (list.h - thumb_h) * (scroll / p.max_scroll);
            fill(Rect{list.x + list.w - 7, thumb_y, 4, thumb_h}, scroll_thumb, 2);
        }
        set_clip(window);
        outline_px(to_px(list), field_border_active, 2, 0);
    }

    void draw_input(const engine::InputField& f, Entry& e, const Rect& box, const Rect& clip)
    {
        const WidgetStyle& st = e.style;
        const engine::Interaction::Editing* edit =
            interaction && interaction->editing() && interaction->editing()->field == &f ? &*interaction->editing() : nullptr;
        const bool editing = edit != nullptr;
        background(st, box, field_colour, editing || focused == &f ? field_border_active : field_border);
        const Rect inner{box.x + field_padding, box.y, std::max(0.0f, box.w - 2 * field_padding), box.h};
        const Rect inner_clip = intersect(clip, inner);
        if (empty(inner_clip))
            return;

        const std::string& value = f.text();
        static const std::string no_composition;
        const std::string& composition = edit ? edit->composition : no_composition;
        const std::size_t caret = edit ? std::min(edit->caret, value.size()) : 0;
        const std::size_t anchor = edit ? std::min(edit->anchor, value.size()) : 0;
        const bool composing = editing && !composition.empty();
        std::string composed;
        if (composing)
            composed = value.substr(0, caret) + composition + value.substr(caret);
        const std::string_view shown = composing ? std::string_view(composed) : std::string_view(value);
        const bool hint = shown.empty();

        TextRequest req = request(st, inner.w, hint ? hint_colour : label_colour, Align::Left);
        if (hint)
            req.color = hint_colour;
        req.wrap = false;
        req.ellipsis = false; // the field shows its whole text, scrolled to the caret
        const TextLayout& l = slot_plain(e.text, hint ? std::string_view(st.placeholder) : shown, req);

        const float inner_x = static_cast<float>(px_x(inner.x));
        const float inner_w = inner.w * t.scale;
        if (!editing) {
            e.input_scroll = 0;
        } else if (!hint) {
            // Keep the caret in view, moving the text no more than needed.
            const float cx = l.caret(caret + (composing ? composition.size() : 0)).x;
            e.input_scroll = std::min(std::max(e.input_scroll, cx - inner_w + 2), cx);
            e.input_scroll = std::clamp(e.input_scroll, 0.0f, std::max(0.0f, l.width() - inner_w + 2));
        } else {
            e.input_scroll = 0;
        }
        const float x = inner_x - e.input_scroll;
        const SDL_Rect b = to_px(inner);
        const float y = std::round(static_cast<float>(b.y) + (static_cast<float>(b.h) - l.height()) / 2);
        set_clip(inner_clip);
        const SDL_Rect text_clip = to_px(inner_clip);
        if (editing && !hint && anchor != caret && !composing) {
            const std::size_t from = std::min(anchor, caret), to = std::max(anchor, caret);
            text.draw_selection(l, x, y, from, std::min(to, value.size()), selection_colour, text_clip);
        }
        if (!shown.empty() || !st.placeholder.empty())
            text.draw(l, x, y, text_clip);
        if (!editing)
            return;
        if (composing) {
            const auto a = l.caret(caret), z = l.caret(caret + composition.size());
            const int thickness = std::max(1, static_cast<int>(std::lround(2 * t.scale)));
            fill_px(SDL_Rect{static_cast<int>(std::lround(x + a.x)),
                             static_cast<int>(std::lround(y + a.y + a.height)) - thickness,
                             static_cast<int>(std::lround(z.x - a.x)), thickness},
                    req.color);
        }
        const double since = time - edit->caret_moved_at;
        if (since < 0 || std::fmod(since, 1.0) < 0.5) {
            const auto c = hint ? TextLayout::Caret{0, 0, l.height()}
                                : l.caret(caret + (composing ? composition.size() : 0));
            const float height = c.height > 0 ? c.height : st.font_size * t.scale * text_scale * 1.2f;
            const float top = hint ? static_cast<float>(b.y) + (static_cast<float>(b.h) - height) / 2 : y + c.y;
            const int w = std::max(2, static_cast<int>(std::lround(1.5f * t.scale)));
            fill_px(SDL_Rect{static_cast<int>(std::lround(x + c.x)), static_cast<int>(std::lround(top)), w,
                             static_cast<int>(std::lround(height))},
                    st.color.value_or(label_colour));
        }
    }

    void draw_pdf(const engine::PdfViewer& v, Entry& e, const Rect& box, const Rect& clip)
    {
        const WidgetStyle& st = e.style;
        fill(box, st.background.value_or(pdf_background), st.radius);
        // The page, zoom and offsets the reader chose (the widget's view, counted from 0).
        const engine::PdfViewer::PdfView& pv = v.view();
        const float zoom = std::max(0.1f, pv.zoom);
        int count = pdf && !v.source().empty() ? pdf->page_count(v.source()) : 0;
        if (count <= 0)
            count = v.page_count();

        engine::TexturePtr page;
        if (pdf && !v.source().empty()) {
            const int width = std::max(1, static_cast<int>(std::lround(box.w * t.scale * zoom)));
            page = pdf->page(v.source(), pv.page, width).texture;
        } else {
            page = v.rendered();
        }
        const engine::PdfControls controls = engine::pdf_controls(box);
        const Rect area = controls.page_area;
        const Rect area_clip = intersect(clip, area);
        // Fitted to the viewer's width at zoom 1; a zoomed page is moved by its offsets, kept
        // within its edges.
        const float page_w = box.w * zoom;
        float page_h = page_w * 1.4142f;
        if (page && page->width > 0)
            page_h = page_w * static_cast<float>(page->height) / static_cast<float>(page->width);
        const float offset_x = std::clamp(pv.offset_x, 0.0f, std::max(0.0f, page_w - area.w));
        const float offset_y = std::clamp(pv.offset_y, 0.0f, std::max(0.0f, page_h - area.h));
        const Rect sheet{page_w <= area.w ? box.x + (box.w - page_w) / 2 : box.x - offset_x, box.y - offset_y, page_w,
                         page_h};
        if (page && page->width > 0)
            layout->pdf_pages.push_back(FrameLayout::PdfPage{&v, page_h / page_w});
        if (!empty(area_clip)) {
            set_clip(area_clip);
            if (!picture(page, sheet, ImageFit::Fill))
                fill(sheet, placeholder_picture);
        }

        // The page controls: previous and next at the left, zoom out and in at the right, and the
        // page number and zoom between them.
        const Rect bar = controls.bar;
        const float bar_h = bar.h;
        const Rect bar_clip = intersect(clip, bar);
        if (empty(bar_clip))
            return;
        set_clip(bar_clip);
        fill(bar, pdf_bar);
        const float font = std::min(48.0f, bar_h * 0.45f);
        auto control = [&](const Rect& r, std::string_view caption, bool arrow, bool enabled) {
            TextRequest req;
            // The page arrows are small glyphs; they are set larger to match the zoom signs.
            req.font_size = arrow ? font * 1.8f : font * 1.3f;
            req.bold = true;
            req.color = enabled ? 0xffffffff : 0xffffff66;
            req.align = Align::Center;
            req.wrap = false;
            req.width = r.w * t.scale;
            req.scale = t.scale * text_scale;
            auto l = text.layout_plain(caption, req);
            draw_text(*l, static_cast<float>(px_x(r.x)), r, VAlign::Middle, bar_clip);
        };
        control(controls.previous, "\u2039", true, pv.page > 0);
        control(controls.next, "\u203a", true, count <= 0 || pv.page + 1 < count);
        control(controls.zoom_out, "\u2212", false, zoom > 1.0f);
        control(controls.zoom_in, "+", false, true);

        // "Página 2 / 14 · 150%", or without its first word where that does not fit.
        std::string label = std::to_string(pv.page + 1);
        if (count > 0)
            label += " / " + std::to_string(count);
        label += " \u00b7 " + std::to_string(static_cast<int>(std::lround(zoom * 100))) + "%";
        const std::string short_label = label;
        label = "Página " + label;
        TextRequest req;
        req.font_size = font * 0.75f;
        req.color = 0xffffffff;
        req.align = Align::Center;
        req.wrap = false;
        const float middle_x = controls.next.x + controls.next.w;
        const Rect middle{middle_x, bar.y, std::max(0.0f, controls.zoom_out.x - middle_x), bar.h};
        req.width = middle.w * t.scale;
        req.scale = t.scale * text_scale;
        // The text engine keeps both layouts, so the choice costs no layout per frame.
        const bool fits = text.layout_plain(label, req)->width() <= req.width;
        const TextLayout& l = slot_plain(e.text, fits ? label : short_label, req);
        draw_text(l, static_cast<float>(px_x(middle.x)), middle, VAlign::Middle, bar_clip);
    }

    // ---- the device's modals ----

    std::shared_ptr<const TextLayout> plain(std::string_view s, float size, bool bold, Rgba colour, Align align,
                                            float width, bool wrap = true)
    {
        TextRequest req;
        req.font_size = size;
        req.bold = bold;
        req.color = colour;
        req.align = align;
        req.wrap = wrap;
        req.width = width * t.scale;
        req.scale = t.scale * text_scale;
        return text.layout_plain(s, req);
    }

    void modal_button(const Rect& box, std::string_view caption, Kind kind, bool primary)
    {
        const Rgba bg = primary ? button_colour : secondary_button;
        fill(box, bg, 8);
        auto l = plain(caption, 19, true, primary ? caption_colour : label_colour, Align::Center, box.w, false);
        draw_text(*l, static_cast<float>(px_x(box.x)), box, VAlign::Middle, intersect(box, window));
        layout->targets.push_back(FrameLayout::Target{kind, box});
    }

    // A card centred in the window, at most `modal_card_width` wide, with a title, a message and
    // its buttons along the bottom.
    void card(std::string_view title, std::string_view message, std::initializer_list<std::pair<std::string_view, Kind>> buttons)
    {
        const float margin = 16, pad = 28, button_h = 52, gap = 14;
        const float w = std::max(0.0f, std::min(modal_card_width, window.w - 2 * margin));
        const float x = window.x + (window.w - w) / 2;
        auto title_l = plain(title, 23, true, label_colour, Align::Left, w - 2 * pad);
        auto message_l = plain(message, 18, false, card_message, Align::Left, w - 2 * pad);
        const float title_h = title.empty() ? 0 : title_l->height() / t.scale;
        const float message_h = message.empty() ? 0 : message_l->height() / t.scale;
        const float h = pad + title_h + (title.empty() ? 0 : gap) + message_h + gap * 2 + button_h + pad;
        const float y = window.y + std::max(0.0f, (window.h - h) / 2);
        fill(Rect{x, y, w, h}, card_colour, 14);
        float cursor = y + pad;
        if (!title.empty()) {
            draw_text(*title_l, static_cast<float>(px_x(x + pad)), Rect{x + pad, cursor, w - 2 * pad, title_h}, VAlign::Top,
                      window);
            cursor += title_h + gap;
        }
        if (!message.empty())
            draw_text(*message_l, static_cast<float>(px_x(x + pad)), Rect{x + pad, cursor, w - 2 * pad, message_h},
                      VAlign::Top, window);
        const float by = y + h - pad - button_h;
        const float bw = buttons.size() > 1 ? (w - 2 * pad - gap) / 2 : std::min(170.0f, w - 2 * pad);
        float bx = x + w - pad - bw * static_cast<float>(buttons.size()) - gap * static_cast<float>(buttons.size() - 1);
        bool first = true;
        for (const auto& [caption, kind] : buttons) {
            // With two buttons the first is the quiet one, the last the one the card suggests.
            modal_button(Rect{bx, by, bw, button_h}, caption, kind, buttons.size() == 1 || !first);
            bx += bw + gap;
            first = false;
        }
    }

    // A sheet along the bottom of the window, centred in a wide one.
    void share_sheet(const Overlay::Share& share)
    {
        const float pad = 28, button_h = 52, gap = 14;
        const float w = std::min(window.w, modal_card_width + 2 * pad);
        const float x = window.x + (window.w - w) / 2;
        auto l = plain(share.text, 18, false, label_colour, Align::Left, w - 2 * pad);
        const float text_h = std::min(l->height() / t.scale, window.h * 0.6f);
        const float h = pad + text_h + gap * 1.5f + button_h + pad;
        const float y = window.y + window.h - h;
        // Rounded at the top only: the bottom corners lie below the window.
        fill(Rect{x, y, w, h + 20}, card_colour, 20);
        const Rect text_box{x + pad, y + pad, w - 2 * pad, text_h};
        draw_text(*l, static_cast<float>(px_x(text_box.x)), text_box, VAlign::Top, intersect(text_box, window));
        const float bw = (w - 2 * pad - gap) / 2;
        const float by = y + h - pad - button_h;
        modal_button(Rect{x + pad, by, bw, button_h}, "Copiar", Kind::ShareCopy, true);
        modal_button(Rect{x + pad + bw + gap, by, bw, button_h}, "Fechar", Kind::ShareClose, false);
    }

    void interstitial(const Overlay& o)
    {
        fill(window, 0x000000ff);
        picture(o.interstitial_texture, window, ImageFit::Contain);
        const Rect close{window.x + window.w - 68, window.y + 20, 48, 48};
        fill(close, 0x000000b3, 24);
        auto l = plain("\u00d7", 32, true, 0xffffffff, Align::Center, close.w, false);
        draw_text(*l, static_cast<float>(px_x(close.x)), close, VAlign::Middle, window);
        layout->targets.push_back(FrameLayout::Target{Kind::InterstitialClose, close});
    }

    void draw_overlay(const Overlay& o)
    {
        set_clip(window);
        if (o.banner) {
            const Rect banner{window.x, window.y, window.w, banner_height};
            fill(banner, banner_colour);
            picture(o.banner_texture, banner, ImageFit::Contain);
            // The banner hides what lies under it, so it takes the clicks aimed there.
            layout->targets.push_back(FrameLayout::Target{Kind::ModalBlocker, banner});
        }
        if (!o.modal())
            return;
        layout->targets.push_back(FrameLayout::Target{Kind::ModalBlocker, window});
        if (o.interstitial)
            interstitial(o);
        if (o.share || o.permission || o.alert)
            fill(window, dim_colour);
        if (o.share)
            share_sheet(*o.share);
        if (o.permission)
            card(o.permission->title, o.permission->message,
                 {{o.permission->deny, Kind::PermissionDeny}, {o.permission->allow, Kind::PermissionAllow}});
        if (o.alert)
            card(o.alert->title, o.alert->message, {{o.alert->button, Kind::AlertButton}});
    }

    // ---- the frame ----

    void adopt(const engine::Scene* s)
    {
        const std::size_t count = s ? s->widgets().size() : 0;
        const Widget* first = count ? s->widgets().front().get() : nullptr;
        if (s == scene && first == scene_first && count >= scene_widgets && (!s || s->name() == scene_name)) {
            // Widgets a behaviour added since are read as they are first drawn.
            scene_widgets = count;
            return;
        }
        // Another scene, even one allocated where the last one was: what was cached for the
        // widgets' addresses belongs to the old widgets. The window says so when it changes
        // scenes; this catches a scene swapped under an offscreen renderer.
        forget();
        scene = s;
        scene_widgets = count;
        scene_first = first;
        scene_name = s ? s->name() : std::string();
        if (s) {
            entries.reserve(count);
            for (const auto& w : s->widgets())
                entry(*w);
        }
    }

    void set_theme(engine::Theme next)
    {
        if (next == theme)
            return;
        theme = next;
        static_cast<Palette&>(*this) = Palette(next);
    }

    void forget()
    {
        for (const auto& [widget, e] : entries)
            text.forget(widget);
        entries.clear();
        bar_views.clear();
        scene = nullptr;
        scene_widgets = 0;
        scene_first = nullptr;
        scene_name.clear();
    }

    // Whether the scene's first widget is an opaque background over the whole window.
    bool paints_window(const engine::Scene* s)
    {
        if (!s || s->widgets().empty())
            return false;
        const Widget& first = *s->widgets().front();
        const Rect& f = first.geometry().frame;
        if (!first.active_self() || first.type() != WidgetType::Object || f.x > window.x || f.y > window.y ||
            f.x + f.w < window.x + window.w || f.y + f.h < window.y + window.h)
            return false;
        const WidgetStyle& st = entry(first).style;
        return st.background && (*st.background & 0xff) == 0xff && st.radius <= 0;
    }

    void draw(const engine::Scene* s, const engine::Interaction* state, const Overlay& o,
              const CanvasTransform& transform, float scale, double now, FrameLayout& out)
    {
        adopt(s);
        interaction = state;
        t = transform;
        text_scale = std::isfinite(scale) && scale > 0 ? scale : 1.0f;
        time = now;
        layout = &out;
        out.clear();
        out.targets.reserve(16);
        open_dropdown_drawn = false;
        current_clip = SDL_Rect{0, 0, -1, -1};
        current_blend = SDL_BLENDMODE_INVALID;

        // Every pixel of the target is drawn each frame: the window's background, unless the
        // scene's first widget paints it all.
        SDL_RenderSetClipRect(renderer, nullptr);
        int target_w = 0, target_h = 0;
        SDL_GetRendererOutputSize(renderer, &target_w, &target_h);
        window = t.shown(target_w, target_h);
        set_clip(window);
        if (!paints_window(s))
            fill(window, canvas_colour);

        // Widgets clipped away are visited too, so that the frame layout still knows where they
        // are (a keyboard focus may move to one scrolled out of sight); they draw nothing.
        if (s)
            for (const Widget* w : engine::draw_order(*s))
                draw_widget(*w);
        if (open_dropdown_drawn && interaction && interaction->popup())
            draw_option_list(*interaction->popup());
        draw_overlay(o);

        SDL_RenderSetClipRect(renderer, nullptr);
        current_clip = SDL_Rect{0, 0, -1, -1};
        textures.end_frame();
        text.end_frame();
    }
};

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, TextEngine& text, PdfPages* pdf)
    : m_impl(std::make_unique<Impl>(renderer, text, pdf))
{
}

SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::draw(const engine::Scene* scene, const engine::Interaction* interaction, const Overlay& overlay,
                         const CanvasTransform& transform, float text_scale, double time, FrameLayout& layout)
{
    m_impl->draw(scene, interaction, overlay, transform, text_scale, time, layout);
}

void SceneRenderer::forget_scene() { m_impl->forget(); }

void SceneRenderer::set_theme(engine::Theme theme) { m_impl->set_theme(theme); }

void SceneRenderer::set_focus(const engine::Widget* focused, bool ring, int link)
{
    m_impl->focused = focused;
    m_impl->focused_link = focused ? link : -1;
    m_impl->ring_shown = ring;
}

} // namespace orv::frontends::window

#include "frontends/window/text_engine.h"

#include "engine/log.h"
#include "frontends/window/text_fonts.h"
#include "frontends/window/text_layout.h"
#include "frontends/window/text_utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <unordered_map>
#include <vector>

namespace orv::frontends::window {

namespace {

// The textures of every line drawn stay until their memory passes this bound; then the lines
// drawn longest ago give theirs back, down to three quarters of it so the trim does not run again
// on the next frame. A full screen of body text at 1080x1920 is under 10 MB.
constexpr std::size_t texture_bytes_bound = 64u << 20;
constexpr std::size_t texture_bytes_after_trim = texture_bytes_bound / 4 * 3;
// A layout not asked for during this many frames (about ten seconds at 60 Hz) is dropped; the
// caches are swept for them every `sweep_every` frames.
constexpr std::uint64_t frames_kept_unused = 600;
constexpr std::uint64_t sweep_every = 60;
constexpr std::size_t plain_layouts_kept = 1024;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull + (h >> 29); }

std::uint64_t hash_of(std::string_view text, const TextRequest& r)
{
    std::uint64_t h = std::hash<std::string_view>{}(text);
    h = mix(h, std::bit_cast<std::uint32_t>(r.font_size));
    h = mix(h, std::bit_cast<std::uint32_t>(r.width));
    h = mix(h, std::bit_cast<std::uint32_t>(r.scale));
    h = mix(h, r.color);
    h = mix(h, (static_cast<std::uint64_t>(r.align) << 3) | (r.bold ? 1u : 0u) | (r.italic ? 2u : 0u) | (r.wrap ? 4u : 0u));
    return h;
}

bool empty(const SDL_Rect& r) { return r.w <= 0 || r.h <= 0; }

// Restores the renderer's clip rectangle, draw colour and blend mode as they were, so drawing
// text leaves no state behind for the widgets drawn after it.
class RendererState {
public:
    explicit RendererState(SDL_Renderer* renderer) : m_renderer(renderer)
    {
        m_clipped = SDL_RenderIsClipEnabled(renderer) == SDL_TRUE;
        SDL_RenderGetClipRect(renderer, &m_clip);
        SDL_GetRenderDrawColor(renderer, &m_r, &m_g, &m_b, &m_a);
        SDL_GetRenderDrawBlendMode(renderer, &m_blend);
    }
    ~RendererState()
    {
        SDL_RenderSetClipRect(m_renderer, m_clipped ? &m_clip : nullptr);
        SDL_SetRenderDrawColor(m_renderer, m_r, m_g, m_b, m_a);
        SDL_SetRenderDrawBlendMode(m_renderer, m_blend);
    }
    RendererState(const RendererState&) = delete;
    RendererState& operator=(const RendererState&) = delete;

private:
    SDL_Renderer* m_renderer;
    bool m_clipped = false;
    SDL_Rect m_clip{};
    Uint8 m_r = 0, m_g = 0, m_b = 0, m_a = 0;
    SDL_BlendMode m_blend = SDL_BLENDMODE_NONE;
};

class SdlTextEngine final : public TextEngine {
public:
    SdlTextEngine(SDL_Renderer* renderer, std::shared_ptr<TtfLibrary> library, std::unique_ptr<FontCache> fonts)
        : m_renderer(renderer), m_library(std::move(library)), m_fonts(std::move(fonts)),
          m_budget(std::make_shared<TextureBudget>())
    {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) == 0 && info.max_texture_width > 0)
            m_max_texture_width = info.max_texture_width;
    }

    ~SdlTextEngine() override
    {
        // The textures go now, while the renderer that made them still exists; a layout that
        // somebody still holds keeps its lines but draws nothing more.
        for (const LaidOutText* layout : m_budget->layouts())
            layout->release_all();
    }

    std::shared_ptr<const TextLayout> layout(const void* owner, std::uint64_t revision,
                                             std::span<const engine::TextRun> runs, const TextRequest& request) override
    {
        auto& slots = m_owned[owner].slots;
        for (auto& slot : slots)
            if (slot.layout && slot.revision == revision && slot.request == request) {
                slot.last_used = m_frame;
                return slot.layout;
            }
        // A new revision means the owner's text changed: what was set of the old one goes.
        for (auto& slot : slots)
            if (slot.revision != revision)
                slot = OwnedEntry{};
        auto& slot = slots[0].last_used <= slots[1].last_used ? slots[0] : slots[1];
        slot.layout = lay_out(*m_fonts, runs, request);
        slot.revision = revision;
        slot.request = request;
        slot.last_used = m_frame;
        return slot.layout;
    }

    std::shared_ptr<const TextLayout> layout_plain(std::string_view text, const TextRequest& request) override
    {
        const std::uint64_t key = hash_of(text, request);
        if (auto found = m_plain_index.find(key); found != m_plain_index.end()) {
            auto& entry = *found->second;
            if (entry.text == text && entry.request == request) {
                entry.last_used = m_frame;
                m_plain.splice(m_plain.begin(), m_plain, found->second);
                return entry.layout;
            }
            // Two texts with one hash: the newer takes the place.
            m_plain.erase(found->second);
            m_plain_index.erase(found);
        }
        engine::TextRun run;
        run.text = std::string(text);
        auto layout = lay_out(*m_fonts, std::span(&run, 1), request);
        m_plain.push_front(PlainEntry{key, std::string(text), request, layout, m_frame});
        m_plain_index.emplace(key, m_plain.begin());
        while (m_plain.size() > plain_layouts_kept) {
            m_plain_index.erase(m_plain.back().key);
            m_plain.pop_back();
        }
        return layout;
    }

    void draw(const TextLayout& layout, float x, float y, const SDL_Rect& clip) override
    {
        if (empty(clip))
            return;
        const auto& text = static_cast<const LaidOutText&>(layout);
        if (!text.attached())
            text.attach(m_budget);
        const auto& lines = text.lines();
        const float top = static_cast<float>(clip.y) - y, bottom = static_cast<float>(clip.y + clip.h) - y;
        RendererState saved(m_renderer);
        SDL_RenderSetClipRect(m_renderer, &clip);
        for (std::size_t i = text.first_line_below(top); i < lines.size() && lines[i].y < bottom; ++i)
            draw_line(text, i, x, y, clip);
    }

    void draw_selection(const TextLayout& layout, float x, float y, std::size_t from, std::size_t to, Rgba color,
                        const SDL_Rect& clip) override
    {
        if (from > to)
            std::swap(from, to);
        const auto& text = static_cast<const LaidOutText&>(layout);
        to = std::min(to, text.text().size());
        if (empty(clip) || from >= to)
            return;
        const auto& lines = text.lines();
        RendererState saved(m_renderer);
        SDL_RenderSetClipRect(m_renderer, &clip);
        SDL_SetRenderDrawBlendMode(m_renderer, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(m_renderer, static_cast<Uint8>(color >> 24), static_cast<Uint8>(color >> 16),
                               static_cast<Uint8>(color >> 8), static_cast<Uint8>(color));
        const float top = static_cast<float>(clip.y) - y, bottom = static_cast<float>(clip.y + clip.h) - y;
        for (std::size_t i = std::max(text.first_line_below(top), text.line_of(from));
             i < lines.size() && lines[i].y < bottom && lines[i].begin < to; ++i) {
            const auto& line = lines[i];
            if (from > line.end && i + 1 < lines.size() && lines[i + 1].begin <= from)
                continue;
            const float x0 = text.x_of(i, text.boundary_at_or_before(i, std::max(from, line.begin)));
            float x1 = text.x_of(i, text.boundary_at_or_before(i, std::min(to, line.end)));
            // A selection that runs on past the end of a line shows it with a space's width, the
            // way the break it takes along would look.
            if (to > line.end && i + 1 < lines.size())
                x1 += text.space_width();
            if (x1 <= x0)
                continue;
            const SDL_FRect fill{x + x0, y + line.y, x1 - x0, line.height};
            SDL_RenderFillRectF(m_renderer, &fill);
        }
    }

    void forget(const void* owner) override { m_owned.erase(owner); }

    void end_frame() override
    {
        ++m_frame;
        if (m_frame % sweep_every == 0)
            sweep();
        if (m_budget->bytes() > texture_bytes_bound)
            trim_textures();
    }

private:
    struct OwnedEntry {
        std::uint64_t revision = 0;
        TextRequest request;
        std::shared_ptr<const LaidOutText> layout;
        std::uint64_t last_used = 0;
    };
    // Two layouts per owner, so a widget asked at two widths in one frame (measured to fit, then
    // drawn) does not set its text anew each time.
    struct OwnedSlots {
        OwnedEntry slots[2];
        std::uint64_t last_used() const { return std::max(slots[0].last_used, slots[1].last_used); }
    };
    struct PlainEntry {
        std::uint64_t key = 0;
        std::string text;
        TextRequest request;
        std::shared_ptr<const LaidOutText> layout;
        std::uint64_t last_used = 0;
    };

    void draw_line(const LaidOutText& text, std::size_t index, float x, float y, const SDL_Rect& clip)
    {
        const auto& line = text.lines()[index];
        auto& rendered = text.rendered(index);
        if (!rendered.made)
            render_line(text, index);
        rendered.last_drawn = m_frame;
        const float baseline = y + line.y + line.ascent;
        for (std::uint32_t k = 0; k < line.segment_count; ++k) {
            const auto& piece = rendered.pieces[k];
            if (!piece.texture)
                continue;
            const auto& segment = text.segments()[line.first_segment + k];
            const auto& style = text.styles()[segment.style];
            const SDL_Rect to{static_cast<int>(std::lround(x + line.x + segment.x)),
                              static_cast<int>(std::lround(baseline)) - style.ascent, piece.width, piece.height};
            if (to.x >= clip.x + clip.w || to.x + to.w <= clip.x)
                continue;
            SDL_RenderCopy(m_renderer, piece.texture.get(), nullptr, &to);
        }
    }

    // Makes the textures of one line, a segment at a time. A segment SDL cannot draw (too wide
    // for a texture, or out of memory) stays blank rather than failing the frame.
    void render_line(const LaidOutText& text, std::size_t index)
    {
        const auto& line = text.lines()[index];
        auto& rendered = text.rendered(index);
        rendered.pieces.clear();
        rendered.pieces.resize(line.segment_count);
        rendered.made = true;
        std::size_t bytes = 0;
        for (std::uint32_t k = 0; k < line.segment_count; ++k) {
            const auto& segment = text.segments()[line.first_segment + k];
            const auto& style = text.styles()[segment.style];
            if (segment.blank || !style.font)
                continue;
            if (m_max_texture_width > 0 && segment.width > static_cast<float>(m_max_texture_width)) {
                engine::log().debug("text: a line too wide for a texture is not drawn");
                continue;
            }
            m_scratch.clear();
            append_displayable(std::string_view(text.text()).substr(segment.begin, segment.end - segment.begin), m_scratch);
            const SDL_Color opaque{style.color.r, style.color.g, style.color.b, 255};
            SdlSurface surface(TTF_RenderUTF8_Blended(style.font->handle(), m_scratch.c_str(), opaque));
            if (!surface) {
                engine::log().debug(std::string("text: cannot render a line: ") + TTF_GetError());
                continue;
            }
            SdlTexture texture(SDL_CreateTextureFromSurface(m_renderer, surface.get()));
            if (!texture) {
                engine::log().debug(std::string("text: cannot make a texture of a line: ") + SDL_GetError());
                continue;
            }
            SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
            if (style.color.a != 255)
                SDL_SetTextureAlphaMod(texture.get(), style.color.a);
            auto& piece = rendered.pieces[k];
            piece.width = surface->w;
            piece.height = surface->h;
            piece.texture = std::move(texture);
            bytes += static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h) * 4;
        }
        text.add_rendered_bytes(index, bytes);
    }

    void sweep()
    {
        const auto stale = [this](std::uint64_t last_used) { return last_used + frames_kept_unused < m_frame; };
        std::erase_if(m_owned, [&](const auto& item) { return stale(item.second.last_used()); });
        while (!m_plain.empty() && stale(m_plain.back().last_used)) {
            m_plain_index.erase(m_plain.back().key);
            m_plain.pop_back();
        }
    }

    // Frees the textures of the lines drawn longest ago. Lines drawn in the frame that just
    // ended keep theirs, or the next frame would make them all again.
    void trim_textures()
    {
        struct Drawn {
            std::uint64_t last_drawn;
            const LaidOutText* layout;
            std::size_t line;
        };
        std::vector<Drawn> drawn;
        for (const LaidOutText* layout : m_budget->layouts())
            for (std::size_t i = 0; i < layout->lines().size(); ++i)
                if (layout->rendered(i).made && layout->rendered(i).last_drawn + 1 < m_frame)
                    drawn.push_back(Drawn{layout->rendered(i).last_drawn, layout, i});
        std::sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.last_drawn < b.last_drawn; });
        for (const Drawn& d : drawn) {
            if (m_budget->bytes() <= texture_bytes_after_trim)
                break;
            d.layout->release_line(d.line);
        }
    }

    SDL_Renderer* m_renderer;
    std::shared_ptr<TtfLibrary> m_library;
    std::unique_ptr<FontCache> m_fonts;
    std::shared_ptr<TextureBudget> m_budget;
    int m_max_texture_width = 0;
    std::uint64_t m_frame = 1;
    std::unordered_map<const void*, OwnedSlots> m_owned;
    std::list<PlainEntry> m_plain; // most recently used first
    std::unordered_map<std::uint64_t, std::list<PlainEntry>::iterator> m_plain_index;
    std::string m_scratch;
};

} // namespace

Result<FontFiles> FontFiles::installed()
{
    const std::filesystem::path folder = ORVESSA_FONTS_DIR;
    FontFiles files{folder / "DejaVuSans.ttf", folder / "DejaVuSans-Bold.ttf", folder / "DejaVuSans-Oblique.ttf",
                    folder / "DejaVuSans-BoldOblique.ttf"};
    for (const auto* path : {&files.regular, &files.bold, &files.italic, &files.bold_italic}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(*path, error))
            return make_error("missing font " + path->string());
    }
    return files;
}

Result<std::unique_ptr<TextEngine>> TextEngine::create(SDL_Renderer* renderer, const FontFiles& fonts)
{
    if (!renderer)
        return make_error("text: no renderer to draw on");
    TRY_ASSIGN(library, TtfLibrary::acquire());
    TRY_ASSIGN(cache, FontCache::create(fonts, library));
    return std::unique_ptr<TextEngine>(std::make_unique<SdlTextEngine>(renderer, std::move(library), std::move(cache)));
}

} // namespace orv::frontends::window

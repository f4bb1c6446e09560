#pragma once

#include "engine/behaviour.h"
#include "engine/clipboard.h"
#include "engine/focus.h"
#include "engine/interaction.h"
#include "engine/layout.h"
#include "engine/main_thread.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/theme.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::engine {

// Where engine time comes from: the wall clock (window, default headless) or a fixed step per
// frame (`--fast`, tests), which makes a ten-second wait cost six hundred frames and no waiting.
enum class ClockMode { Real, Virtual };

struct EngineOptions {
    std::filesystem::path scenes_folder;
    ClockMode clock = ClockMode::Virtual;
    double delta_time = 1.0 / 60.0;
};

// Input state the frontends feed in; behaviours read it during their callbacks.
class Input {
public:
    bool back_key_held() const { return m_back; }
    void set_back_key(bool held) { m_back = held; }

private:
    bool m_back = false;
};

// Work time of each frame (input to end of frame, without pacing), for `stats`.
class FrameStats {
public:
    void add(double ms) { m_samples.push_back(ms); }
    struct Summary {
        std::size_t frames = 0;
        double mean = 0, p95 = 0, max = 0;
    };
    // Summarises the frames since the last take and starts over.
    Summary take();

private:
    std::vector<double> m_samples;
};

// A logical window size.
struct Size {
    float width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

using BehaviourFactory = std::function<std::unique_ptr<Behaviour>(const nlohmann::json& params)>;

// The main loop. One frame, in this order:
//   1. input: focus changes are delivered to every live behaviour (persistent ones too);
//   2. the main-thread queue is drained (snapshots, download completions, async results);
//   3. start() of behaviours created since the last frame;
//   4. update() of every processing behaviour, persistent ones first, then in scene order;
//   5. routines whose wait is over are resumed, then the scene is laid out (lay_out());
//   6. the render hook (window frontend only);
//   7. routines waiting for the end of the frame are resumed;
//   8. a requested scene load is performed: the old scene's behaviours get on_destroy() and
//      lose their routines, then the new scene's widgets and behaviours are created and awake.
// No exception crosses the loop: every call into a behaviour, a routine, a continuation and the
// scene load itself runs through the catch point (catch_point.h), which logs it and carries on.
class Engine {
public:
    Engine(EngineOptions options, MainThreadQueue& queue);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Behaviour types that scene files may name.
    void register_behaviour(std::string type, BehaviourFactory factory);
    bool has_behaviour(std::string_view type) const;

    // Asks for `name` to replace the current scene at the end of this frame. The last request of
    // a frame wins.
    void load_scene(std::string name);
    // Replaces the scene right away (start-up, tests). Fails, keeping the current scene, when the
    // file is missing or malformed or names a behaviour type nobody registered. When a behaviour
    // lacks a widget it needs, the scene is loaded all the same and the answer is a NotFound
    // error naming the widget.
    Status load_scene_now(const std::string& name);
    Scene* scene() const { return m_scene.get(); }
    std::string scene_name() const { return m_scene ? m_scene->name() : std::string(); }
    // True once the behaviours of the current scene have had their start(), which happens in the
    // frame after the load: the scene is then as a user's first tap would find it.
    bool scene_started() const { return m_scene_started; }

    // Reads every scene file of the scenes folder and checks it as a load would, creating nothing:
    // its fields, its widget tree and the behaviour types it names. A broken file is then found at
    // launch instead of when a screen first opens it. Fails with the first fault, naming the
    // file, the widget and the field.
    Status check_scenes() const;

    // Behaviours that live outside any scene and survive every scene load.
    Behaviour& add_persistent(std::unique_ptr<Behaviour> behaviour, std::string type);

    void run_frame();
    void run_frames(int count);
    // Runs frames until `done` holds or `max_seconds` of engine time pass; returns whether it held.
    bool run_until(const std::function<bool()>& done, double max_seconds);

    double time() const { return m_time; }
    double delta_time() const { return m_dt; }
    std::uint64_t frame_count() const { return m_frame; }
    ClockMode clock_mode() const { return m_options.clock; }
    // The frame duration of the virtual clock (and the nominal one of the real clock).
    void set_delta_time(double seconds);
    double nominal_delta_time() const { return m_options.delta_time; }

    Input& input() { return m_input; }
    void post_focus(bool focused) { m_pending_focus.push_back(focused); }

    MainThreadQueue& queue() { return m_queue; }
    Scheduler& scheduler() { return m_scheduler; }
    FrameStats& stats() { return m_stats; }

    void set_render_hook(std::function<void()> hook) { m_render = std::move(hook); }

    // The logical window size; the canvas follows it.
    void set_viewport(float width, float height);
    Size viewport() const { return m_viewport; }
    // {0, 0, max(360, width), max(height, 480)}: a smaller window scrolls instead of squeezing.
    Rect canvas() const;
    // The user's text scale, clamped to [min_text_scale, max_text_scale].
    void set_text_scale(float scale);
    float text_scale() const { return m_text_scale; }
    // Measures the texts of the layout; without one, texts take no room of their own.
    void set_text_measurer(std::shared_ptr<TextMeasurer> measurer);
    TextMeasurer* text_measurer() const { return m_measurer.get(); }
    // Brings every widget's geometry up to date. Cheap when nothing changed since the last call;
    // each frame calls it before the render hook, and the runner before a dump. Never throws.
    void lay_out();
    Layout& layout() { return m_layout; }
    // Scrolls a scroll view of the current scene, clamped to its content; a linked scrollbar
    // moves with it (and reports its change as a drag of it would). Does nothing for a widget
    // that is not a laid-out scroll view of the current scene.
    void set_scroll_offset(const Widget& view, float offset);
    // Scrolls the scroll view around `label` so that the line holding byte `offset` of its plain
    // text comes to the view's top (as far as the content lets it). It waits for the label's next
    // layout, so a screen may ask right after setting the text; the last request wins, and a new
    // scene forgets it.
    void reveal_text(const Label& label, std::size_t offset);

    // Offers the target of a rich label's link (`index` from 0, in reading order) to the
    // behaviours' on_link, as a click on it does. Refused like click().
    Status follow_link(std::string_view widget, int index);
    // Fires a widget's bound event the way a tap or an edit would. Refused (with the reason) when
    // the widget is missing, of the wrong kind, or not active in the hierarchy.
    Status click(std::string_view widget);
    Status select(std::string_view widget, int index);
    Status type_text(std::string_view widget, std::string text);
    Status scroll(std::string_view widget, double value);
    // A key press goes to the keyboard focus first: Tab and Shift+Tab move it (focus_next),
    // Return and Space press the focused button (as click() does; the window opens a focused
    // dropdown's list and edits a focused field itself), Return on a focused field goes on to
    // the screen (what was typed is submitted), and nothing behind a modal panel is pressed. Ctrl+A selects the whole text of the text view (text_view()) and Ctrl+C copies
    // its selection, when there is one, as plain text. Escape closes the topmost modal panel
    // that names its way out (close_modal). Otherwise it is offered to the started
    // behaviours of the scene, in scene order,
    // then to the persistent ones, until one takes it; returns whether one did. A behaviour that
    // fails while handling it is logged by the catch point and counts as having taken it.
    // While a field is edited, every key is its own (caret, selection, erase, Ctrl+A/C/V/X;
    // Return and Escape end the editing, Tab too and moves on); while a dropdown's list is open,
    // Up and Down move its highlight, Return and Space pick it and Escape closes it; a PDF viewer
    // shown takes the arrows, the page keys, plus and minus; Up, Down and the page keys scroll
    // the view of the focus, under the pointer, or the first one, and go on to the screen when
    // it does not move. Ctrl+plus, Ctrl+minus and Ctrl+0 scale the text, Ctrl+T turns the theme.
    bool press_key(const KeyChord& key);
    // Escape's part of it: fires the "on_close" of the topmost modal panel shown, when it has
    // one, and says whether it did (otherwise Escape is the back key, as a phone's is).
    bool close_modal();

    // The keyboard focus (focus.h): the focused widget of the current scene, or null. Dropped when
    // the scene changes, and (from the next layout on) when its widget goes inactive or inert.
    const Widget* focused() const { return m_focus.widget(); }
    // The link of the focused rich label the focus is on (0 the first), or -1.
    int focused_link() const { return m_focus.link(); }
    // Whether the focus ring shows (after a keyboard use); a front end hides it on a pointer press.
    bool focus_ring_shown() const { return m_focus.ring_shown(); }
    void show_focus_ring(bool shown) { m_focus.show_ring(shown); }
    // Bumped by every change of the focus or of its ring.
    std::uint64_t focus_revision() const { return m_focus.revision(); }
    // Gives a widget of the current scene the focus. A keyboard's focus (`ring`) shows the ring
    // and scrolls the widget into its scroll view; a pointer's does neither. Refused (with the reason) when the scene lacks it or the keyboard
    // cannot reach it (focus.h: focusable).
    Status set_focus(std::string_view widget, bool ring = true);
    // Moves the focus to the next (or previous) widget of the Tab order, wrapping, inside the
    // topmost modal panel while one shows, and scrolls it into view. Returns whether any widget
    // took it.
    bool focus_next(bool backwards);
    void clear_focus() { m_focus.clear(); }

    // Where copied text goes; a text in memory until a front end gives another (null: back to
    // one in memory).
    Clipboard& clipboard() { return *m_clipboard; }
    void set_clipboard(std::shared_ptr<Clipboard> clipboard);
    // The selectable text view (widgets.h: Label::selectable) the keyboard selects in: the one
    // last selected in while it shows, else the one holding a selection, else the first one
    // shown (outside any modal panel's back); or null.
    Label* text_view() const;
    // Raw events of a front end, in logical window pixels (interaction.h does the routing).
    // A press goes to what is drawn on top under it: a button shows pressed and a release on it
    // clicks it; a dropdown opens its list (the list's options select), a field starts editing;
    // a scrollbar's thumb, scrolling content (past a few pixels of travel) and a zoomed PDF page
    // follow a drag. A press on selectable text puts the caret there, or with `clicks` 2 selects
    // the word and with 3 the paragraph, and a drag then selects to the pointer, until the
    // release; a single click on a link of a rich label shown is offered to the behaviours'
    // on_link. Returns whether anything took the press.
    bool pointer_down(float x, float y, int clicks);
    void pointer_move(float x, float y);
    void pointer_drag(float x, float y) { pointer_move(x, y); }
    void pointer_up(float x, float y);
    // The pointer left the window: nothing shows it is over it.
    void pointer_left() { m_interaction.pointer_left(); }
    // `notches` down the page (negative: towards its end), `sideways` across it; an open list
    // scrolls, a PDF page pans (zooms with Ctrl, Shift turns it sideways), a scroll view scrolls.
    // Returns false when nothing there scrolls (a front end may move its canvas).
    bool wheel(float x, float y, float notches, float sideways = 0, bool ctrl = false, bool shift = false);
    // A key from a keyboard: press_key, and besides it Escape and Backspace not used otherwise
    // hold the back key (input()) until their key_up, and a repeated Return or Space presses
    // nothing.
    bool key_down(const KeyChord& key, bool repeat = false);
    void key_up(const KeyChord& key) { m_interaction.key_up(key); }
    // Text typed (or composed by an input method) into the field being edited.
    void text_input(std::string_view text) { m_interaction.text_input(text); }
    void composition(std::string_view text) { m_interaction.composition(text); }
    // The back key itself, held or let go: a tap quicker than a frame is still seen by one frame.
    void back_key(bool down) { m_interaction.back_key(Key::Escape, down); }
    // The window lost the keyboard: no key stays held.
    void release_keys() { m_interaction.release_keys(); }
    // Hover, press, the open list, the edited field and their revision, for front ends to draw.
    Interaction& interaction() { return m_interaction; }
    const Interaction& interaction() const { return m_interaction; }
    // The target of the link shown at a point, or empty.
    std::string link_at(float x, float y) const;
    // The selectable label shown at a point, or null.
    Label* selectable_at(float x, float y) const;
    // Calls the handler named by `binding` with `value` standing in for an unbound argument. A
    // name no behaviour handles may be one of the engine's own, which any scene's button may
    // name: "cycle_theme" moves to the next theme (light, dark, sepia), "copy_selection" copies
    // the selection of the text view (text_view()), or its whole text when nothing is selected,
    // as plain text.
    Status fire(const EventBinding& binding, const EventArg& value, std::string_view source);

    // The colour theme the front ends draw in; light until set. Another theme calls
    // on_theme_changed (on the main thread, through the catch point) and bumps theme_revision().
    void set_theme(Theme theme);
    Theme theme() const { return m_theme; }
    std::uint64_t theme_revision() const { return m_theme_revision; }
    // Told of every change of theme, whoever made it (Ctrl+T, a button, the desktop, a script).
    std::function<void(Theme)> on_theme_changed;

private:
    friend class Interaction;
    // The key once the interaction has passed it on: the focus, the text view, Escape's modal,
    // then the behaviours.
    bool offer_key(const KeyChord& key);
    // The pointer over selectable text (text_pointer.cpp): whether it took the press.
    bool text_pointer_down(float x, float y, int clicks);
    void text_pointer_drag(float x, float y);
    void text_pointer_up(float x, float y);
    Status instantiate_behaviours(Scene& scene, const SceneDescription& description);
    Status check_behaviour_types(const SceneDescription& description) const;
    Status awake(Behaviour& b);
    void destroy_scene();
    template <class W>
    Result<W*> interactive(std::string_view name);
    // Scrolls the nearest scroll view around `widget` just enough to show it whole (or its top).
    void scroll_into_view(const Widget& widget);
    bool focus_key(const KeyChord& key);
    bool selection_key(const KeyChord& key);
    bool extend_key(const KeyChord& key);
    void offer_link(const std::string& target);
    // Copies the selection of a text view as plain text, or (when asked) its whole text when
    // nothing is selected; says whether it copied.
    bool copy_text_of(const Label& view, bool whole_when_unselected);
    // The byte of `label`'s plain text nearest a point of the window.
    std::size_t text_offset_at(const Label& label, float x, float y) const;
    // A label's runs as the layout measures them: sizes at the text scale, a plain label's text
    // as one run.
    std::vector<TextRun> measured_runs(const Label& label) const;
    // Carries out a reveal_text() request once its label is laid out; says whether it scrolled.
    bool apply_reveal();

    EngineOptions m_options;
    MainThreadQueue& m_queue;
    std::uint64_t m_frame = 0;
    double m_time = 0;
    double m_dt;
    std::optional<std::chrono::steady_clock::time_point> m_last_frame_start;
    Scheduler m_scheduler;
    Input m_input;
    std::vector<bool> m_pending_focus;
    FrameStats m_stats;
    std::map<std::string, BehaviourFactory, std::less<>> m_factories;
    std::unique_ptr<Scene> m_scene;
    bool m_scene_started = false;
    std::vector<std::unique_ptr<Behaviour>> m_persistent;
    std::optional<std::string> m_requested_scene;
    std::function<void()> m_render;
    Size m_viewport{default_viewport_width, default_viewport_height};
    float m_text_scale = 1;
    std::shared_ptr<TextMeasurer> m_measurer;
    Layout m_layout;
    // What the last layout pass saw, to tell whether anything changed since.
    struct LaidOut {
        const Scene* scene = nullptr;
        std::uint64_t revision = 0;
        Rect canvas;
        float text_scale = 0;
        const TextMeasurer* measurer = nullptr;
        bool operator==(const LaidOut&) const = default;
    };
    std::optional<LaidOut> m_laid_out;
    Focus m_focus;
    // The label a press of the pointer selects in, until its release; the last one selected in.
    std::string m_pointer_label;
    float m_pointer_x = 0, m_pointer_y = 0; // where it was pressed
    std::string m_selected_label;
    struct Reveal {
        std::string label;
        std::size_t offset = 0;
    };
    std::optional<Reveal> m_reveal;
    std::shared_ptr<Clipboard> m_clipboard = std::make_shared<MemoryClipboard>();
    Theme m_theme = Theme::Light;
    std::uint64_t m_theme_revision = 0;
    Interaction m_interaction{*this};
};

} // namespace orv::engine

/*
 * Plays the storage service for one book's lesson PDFs on a loopback port, misbehaves when told
 * to, and counts what was asked so that tests can check retries and limits. The constructor
 * registers routes for each lesson, and PDF requests run answer() on the server's threads, which
 * goes through the faults in a fixed order: down, metadata, failure, cut, hold, whole body. Tests
 * change the faults from their own thread while transfers run, so the shared state is either
 * atomic or guarded by m_mutex. The destructor must wake held bodies before the server can stop.
 */
#pragma once

#include "app/lessons/lesson_texts.h"
#include "platform/pdf/demo_pdf.h"
#include "platform/storage/object_ref.h"
#include "platform/storage/storage_time.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace orv::test {

inline constexpr const char* library_bucket = "orvessa-licoes";
inline constexpr std::int64_t first_update_ms = 1'711'789'200'000; // 2024-03-30 09:00 UTC

// A PDF that opens, of `pages` pages.
inline std::string demo_pdf(int pages = 2)
{
    TempDir scratch{"orvessa-library-pdf"};
    const auto path = scratch.path() / "demo.pdf";
    if (auto written = platform::write_demo_pdf(path, "Lição", pages); !written)
        throw std::runtime_error(written.error());
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The storage REST form of one book on 127.0.0.1, with faults on demand: a lesson's body can fail
// a number of times (500) or break off half-way a number of times (a cut connection), and the
// whole server can go down (503 to everything) by hand or after a number of bodies served. A held
// lesson's body stops half-way until it is released, which keeps a transfer under way for as long
// as a test needs one.
class ContentServer {
public:
    ContentServer(long long book, int lessons, std::string pdf, std::chrono::milliseconds body_delay = {})
        : m_book(book), m_pdf(std::move(pdf)), m_delay(body_delay)
    {
        for (int lesson = 1; lesson <= lessons; ++lesson) {
            const std::string path = app::lessons::pdf_object_path(book, lesson);
            // The path is captured by value because the handler outlives this loop; capturing this
            // ties the routes to the object's address.
            auto handler = [this, lesson, path](const httplib::Request& req, httplib::Response& res) {
                answer(lesson, path, req, res);
            };
            // Both spellings are registered, so a request reaches answer() whether its path is
            // matched percent-encoded or plain.
            server.handle("/v0/b/" + std::string(library_bucket) + "/o/" + platform::encode_object_path(path),
                          handler);
            server.handle("/v0/b/" + std::string(library_bucket) + "/o/" + path, handler);
            // Covers bypass answer(): no fault touches them, they are still served while the
            // lessons answer 503, and they are in none of the counts.
            server.serve(cover_name(lesson), "capa " + std::to_string(lesson), "image/jpeg");
        }
    }

    ~ContentServer()
    {
        {
            // Setting the flag under the mutex keeps a held body from missing it between testing
            // its condition and going to sleep. Without the wake-up, that server thread would wait
            // for ever and the server could not finish stopping.
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_gate.notify_all();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    std::string cover_url(int lesson) const { return server.url(cover_name(lesson)); }
    std::string cover_name(int lesson) const
    {
        return "capas/livro" + std::to_string(m_book) + "_licao" + std::to_string(lesson) + ".jpg";
    }

    // The number replaces what was left, so 0 ends the failures. A lesson with both failures and
    // cuts uses up its failures first.
    void fail(int lesson, int times) { std::lock_guard lock(m_mutex); m_fail[lesson] = times; }
    void cut(int lesson, int times) { std::lock_guard lock(m_mutex); m_cut[lesson] = times; }
    void set_down(bool down) { m_down = down; }
    // Zero means no limit. Bodies are counted only while a limit is set, and a new limit goes on
    // from the same count.
    void stop_after(int bodies) { m_stop_after = bodies; }
    void set_updated(std::int64_t ms) { m_updated = ms; }
    // Read when a request arrives, so it does not stop a body already being sent.
    void hold(int lesson) { std::lock_guard lock(m_mutex); m_held.insert(lesson); }
    // Lets every held body go on, now and later.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_gate.notify_all();
    }
    // Bodies of the lesson stopped half-way at this moment.
    int holding(int lesson) const { std::lock_guard lock(m_mutex); return m_holding.contains(lesson) ? m_holding.at(lesson) : 0; }

    // Bodies asked for (whatever the answer) and bodies served whole, per lesson.
    int asked(int lesson) const { std::lock_guard lock(m_mutex); return m_asked.contains(lesson) ? m_asked.at(lesson) : 0; }
    int served(int lesson) const { std::lock_guard lock(m_mutex); return m_served.contains(lesson) ? m_served.at(lesson) : 0; }
    int most_at_once() const { return m_most; }
    const std::string& pdf() const { return m_pdf; }

private:
    void answer(int lesson, const std::string& path, const httplib::Request& req, httplib::Response& res)
    {
        // Comes before any counting, so a request refused here does not show in asked().
        if (m_down) {
            res.status = 503;
            res.set_content("down", "text/plain");
            return;
        }
        // A request without "alt" wants the object's metadata. It answers normally even for a
        // lesson set to fail, cut or hold, and is not counted as a body.
        if (!req.has_param("alt")) {
            res.set_content(nlohmann::json{{"name", path},
                                           {"bucket", library_bucket},
                                           {"size", std::to_string(m_pdf.size())},
                                           {"updated", platform::format_rfc3339_ms(m_updated).value()}}
                                .dump(),
                            "application/json");
            return;
        }
        bool fail = false;
        bool cut = false;
        bool held = false;
        {
            // One lock covers the count and the choice of fault, so two requests at once cannot
            // spend the same failure. After fail(2, 2), the first two requests for lesson 2 get
            // 500 and the third goes on.
            std::lock_guard lock(m_mutex);
            ++m_asked[lesson];
            held = m_held.contains(lesson);
            if (m_fail[lesson] > 0) {
                --m_fail[lesson];
                fail = true;
            } else if (m_cut[lesson] > 0) {
                --m_cut[lesson];
                cut = true;
            }
        }
        if (fail) {
            res.status = 500;
            res.set_content("storage failure", "text/plain");
            return;
        }
        // Counts requests between here and the end of the delay. Without a delay that window is so
        // short that overlaps rarely show, so a test of the peak needs one.
        const int now = ++m_at_once;
        int most = m_most;
        // A failed exchange reloads most. With now at 3 and most read as 2, another thread storing
        // 4 makes the next check 3 > 4, and the loop ends without lowering the peak.
        while (now > most && !m_most.compare_exchange_weak(most, now)) {
        }
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
        --m_at_once;
        // Shared because the content providers below run after this handler has returned.
        auto body = std::make_shared<const std::string>(m_pdf);
        if (held) {
            res.set_content_provider(body->size(), "application/pdf",
                                     [this, body, lesson](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // httplib calls the provider again with the offset
                                         // reached so far. For 1001 bytes, the first call writes
                                         // 500 and the second waits here, then writes the other
                                         // 501.
                                         const std::size_t half = body->size() / 2;
                                         if (offset < half)
                                             return sink.write(body->data() + offset, half - offset);
                                         {
                                             std::unique_lock lock(m_mutex);
                                             ++m_holding[lesson];
                                             // The wait gives up the mutex, so tests can still
                                             // call holding() and release() meanwhile.
                                             m_gate.wait(lock, [&] { return m_closing || !m_held.contains(lesson); });
                                             --m_holding[lesson];
                                             if (m_closing)
                                                 return false;
                                         }
                                         if (!sink.write(body->data() + offset, body->size() - offset))
                                             return false;
                                         // Reached only after the second half was written, so a
                                         // transfer stopped while held is not counted as served.
                                         // Held bodies do not count towards stop_after() either.
                                         std::lock_guard lock(m_mutex);
                                         ++m_served[lesson];
                                         return true;
                                     });
            return;
        }
        if (cut) {
            // The full size is announced but only half is sent: of 1000 bytes, 500 go out, then
            // the call at offset 500 returns false and the connection ends early.
            res.set_content_provider(body->size(), "application/pdf",
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= body->size() / 2)
                                             return false;
                                         return sink.write(body->data() + offset, body->size() / 2 - offset);
                                     });
            return;
        }
        res.set_content(*body, "application/pdf");
        std::lock_guard lock(m_mutex);
        ++m_served[lesson];
        // Requests already past the check at the top still finish, so more bodies than the limit
        // can be served.
        if (m_stop_after > 0 && ++m_bodies >= m_stop_after)
            m_down = true;
    }

    long long m_book;
    std::string m_pdf;
    std::chrono::milliseconds m_delay;
    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    std::set<int> m_held;
    bool m_closing = false;
    // Keyed by lesson and guarded by m_mutex; a lesson with no entry counts as zero.
    std::map<int, int> m_fail, m_cut, m_asked, m_served, m_holding;
    std::atomic<bool> m_down{false};
    std::atomic<int> m_stop_after{0};
    // Needs no atomic, as it is touched only under m_mutex.
    int m_bodies = 0;
    std::atomic<std::int64_t> m_updated{first_update_ms};
    std::atomic<int> m_at_once{0};
    std::atomic<int> m_most{0};

public:
    // Last, so that it stops (and its threads, which use the members above, end) first.
    LoopbackServer server;
};

} // namespace orv::test

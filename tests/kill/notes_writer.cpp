// The writer the annotations kill test kills: through the annotation service, as a screen would,
// it makes a highlight and types into a day note without end, and prints "ack ID N" once the
// service says write N is committed, so the test knows what must survive a kill -9.
//
//   notes_writer DATA_FOLDER FIRST
#include "kill/writer_process.h"
#include "app/notes/annotation_service.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

constexpr std::uint64_t max_writes = 20000;

void say(const std::string& line) { orv::test::kill::say_line(line); }

} // namespace

int main(int argc, char** argv)
{
    orv::test::kill::die_with_parent();
    if (argc != 3) {
        std::fprintf(stderr, "usage: notes_writer DATA_FOLDER FIRST\n");
        return 64;
    }
    using namespace orv::app::notes;
    try {
        orv::engine::MainThreadQueue queue;
        orv::engine::WorkerPool pool(queue, 2);
        orv::platform::SystemClock clock;
        AnnotationService service(argv[1], pool, clock);
        while (!service.loaded())
            if (queue.wait_for_work(std::chrono::milliseconds(100)))
                queue.drain();
        const std::uint64_t first = std::stoull(argv[2]);
        double engine_time = 0;
        for (std::uint64_t n = first; n < first + max_writes; ++n) {
            const auto place = Place::lesson_day(1, static_cast<std::int64_t>(n % 13 + 1), static_cast<int>(n % 8 + 1));
            const std::string text = "Texto " + std::to_string(n) + ": bem-aventurados os que ouvem a palavra.";
            const auto id = service.add_highlight(place, text, {0, 5 + n % 10}, colours[n % 4]).id;
            for (int key = 0; key < 3; ++key)
                service.edit_day_note(place, "nota " + std::to_string(n) + std::string(static_cast<std::size_t>(key), '.'),
                                      engine_time += 0.3);
            service.tick(engine_time);
            service.flush();
            const auto revision = service.revision();
            while (service.saved_revision() < revision) {
                queue.wait_for_work(std::chrono::milliseconds(100));
                queue.drain();
            }
            say("ack " + id + " " + std::to_string(n) + "\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "notes_writer: %s\n", e.what());
        return 2;
    }
    orv::test::kill::wait_for_the_kill();
}

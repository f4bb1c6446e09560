// The writer the library kill test kills: keeps a whole book from the storage at BASE through the
// book library, as the lesson list's "Baixar livro" does, and prints "kept N" each time one more
// lesson is kept and "done" once the whole book is, then waits to be killed.
//
//   library_writer DATA_FOLDER BASE LESSONS
#include "kill/writer_process.h"
#include "app/library/book_library.h"
#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/clock.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/file_storage.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) { orv::test::kill::say_line(line); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: library_writer DATA_FOLDER BASE LESSONS\n");
        return 2;
    }
    orv::test::kill::die_with_parent();
    using namespace orv;
    const long long book = 3;
    const int lessons = std::atoi(argv[3]);
    engine::MainThreadQueue queue;
    engine::WorkerPool pool(queue, 6);
    platform::SystemClock clock;
    platform::CurlHttpClient http(pool);
    auto storage = platform::open_file_storage(argv[2], "orvessa-licoes", "", {}, http, pool);
    if (!storage) {
        std::fprintf(stderr, "%s\n", storage.error().c_str());
        return 2;
    }
    app::library::BookLibrary library(argv[1], **storage, http, pool, clock, "orvessa-licoes");
    while (!library.loaded())
        if (queue.wait_for_work(std::chrono::milliseconds(100)))
            queue.drain();

    int kept = library.progress(book).lessons_done;
    library.changed.add_listener([&] {
        const int now = library.progress(book).lessons_done;
        for (; kept < now; ++kept)
            say("kept " + std::to_string(kept + 1) + "\n");
    });
    std::vector<app::library::LessonItem> items;
    for (int lesson = 1; lesson <= lessons; ++lesson)
        items.push_back({lesson, {}});
    library.keep_book(book, "Livro", items);
    double now = 0;
    bool done = false;
    for (;;) {
        queue.wait_for_work(std::chrono::milliseconds(50));
        queue.drain();
        now += 0.5;
        library.tick(now);
        if (!done && library.progress(book).lessons_done == lessons) {
            done = true;
            say("done\n");
        }
    }
}

// The writer the kill tests kill: it writes without end through one of the project's writers and
// prints "ack N" after write N returned, so the test knows what must survive a kill -9.
//
//   kill_writer docstore LOCATION FIRST        set documents kill/docN (and kill/latest after each)
//   kill_writer bucket ROOT SCRATCH FIRST      put objects kill/objN and kill/same into a bucket
//   kill_writer http BASE_URL FOLDER FIRST     download BASE_URL/objK to FOLDER/licao.pdf
//   kill_writer bucket-download ROOT FOLDER FIRST
//                                              download bucket object kill/coverK to FOLDER/capa.jpg
//   kill_writer notifications DATA FIRST       schedule the reminder titled N (replacing the last)
//                                              and the one-off "kill/N" in DATA's notification kit
//
// N counts up from FIRST; K is N modulo the number of cache objects.
#include "kill/writer_process.h"
#include "kill/kill_objects.h"
#include "support/drain.h"

#include "engine/main_thread.h"
#include "engine/workers.h"
#include "platform/device/manual_clock.h"
#include "platform/device/url_opener.h"
#include "platform/docstore/document_store.h"
#include "platform/notifications/desktop_notification_kit.h"
#include "platform/http/curl_http_client.h"
#include "platform/storage/local_bucket_storage.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

using namespace orv;
using namespace orv::test::kill;

// Bounds the work of a run, should the test fail to kill it.
constexpr std::uint64_t max_writes = 5000;


std::string read_file_if_any(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "kill_writer: %s\n", what.c_str());
    std::exit(2);
}

// Pumps the queue until the asynchronous call reports, as the app's frame loop would.
Status wait_for(engine::MainThreadQueue& queue, std::optional<Status>& done)
{
    if (!test::drain_until(queue, [&] { return done.has_value(); }))
        fail("a write never completed");
    return *done;
}

int write_documents(const std::string& location, std::uint64_t first)
{
    engine::MainThreadQueue queue;
    auto store = platform::docs::open_document_store(location, queue);
    if (!store)
        fail(store.error());
    const auto latest = platform::docs::DocumentPath::parse("kill/latest").value();
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        const auto value = static_cast<std::int64_t>(n);
        const auto path = platform::docs::DocumentPath::parse(document_path(n)).value();
        platform::docs::Map fields{{"n", value}, {"body", std::string(64 + n % 512, 'a' + static_cast<char>(n % 26))}};
        if (n % 3 == 0) {
            // The app's way: two asynchronous writes on the store's worker, one after the other.
            std::optional<Status> document, marker;
            (*store)->set(path, std::move(fields), platform::docs::SetMode::Overwrite,
                          [&](Status s) { document = std::move(s); });
            (*store)->set(latest, {{"n", value}}, platform::docs::SetMode::Merge,
                          [&](Status s) { marker = std::move(s); });
            if (auto written = wait_for(queue, document); !written)
                fail(written.error());
            if (auto written = wait_for(queue, marker); !written)
                fail(written.error());
        } else {
            // The editors' tool's way: one blocking transaction for both.
            std::vector<platform::docs::DocumentWrite> writes;
            writes.push_back({path, std::move(fields), platform::docs::SetMode::Overwrite});
            writes.push_back({latest, {{"n", value}}, platform::docs::SetMode::Merge});
            if (auto written = (*store)->set_all_now(std::move(writes)); !written)
                fail(written.error());
        }
        acknowledge(n);
    }
    wait_for_the_kill();
}

int put_objects(const std::string& root, const std::string& scratch, std::uint64_t first)
{
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 1);
    platform::LocalBucketStorage storage(root, "orvessa-kill", workers);
    const std::string source = scratch + "/source.bin";
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        {
            std::ofstream out(source, std::ios::binary | std::ios::trunc);
            out << object_bytes(n);
            if (!out.flush())
                fail("cannot write " + source);
        }
        if (auto put = storage.put("kill/obj" + std::to_string(n), source); !put)
            fail(put.error());
        if (auto put = storage.put("kill/same", source); !put)
            fail(put.error());
        acknowledge(n);
    }
    wait_for_the_kill();
}

int download_over_http(const std::string& base_url, const std::string& folder, std::uint64_t first)
{
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 1);
    platform::CurlHttpClient client(workers);
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        std::optional<Status> done;
        client.get_to_file({base_url + "/obj" + std::to_string(n % cache_objects)}, folder + "/licao.pdf", {},
                           [&](Status s) { done = std::move(s); });
        if (auto got = wait_for(queue, done); !got)
            fail(got.error());
        acknowledge(n);
    }
    wait_for_the_kill();
}

int download_from_bucket(const std::string& root, const std::string& folder, std::uint64_t first)
{
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 1);
    platform::LocalBucketStorage storage(root, "orvessa-kill", workers);
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        auto ref = platform::StorageObjectRef::parse("kill/cover" + std::to_string(n % cache_objects), "orvessa-kill");
        std::optional<Status> done;
        storage.download(ref.value(), folder + "/capa.jpg", {}, [&](Status s) { done = std::move(s); });
        if (auto got = wait_for(queue, done); !got)
            fail(got.error());
        acknowledge(n);
    }
    wait_for_the_kill();
}

// Write N is acknowledged once the kit's file holds it: the kit writes on a worker after
// answering, and a kept reminder is what must survive.
int schedule_notifications(const std::string& data, std::uint64_t first)
{
    engine::MainThreadQueue queue;
    engine::WorkerPool workers(queue, 1);
    platform::ManualClock clock([] { return 0.0; }, platform::Instant{});
    platform::DeviceEvents events;
    platform::UrlOpener opener(events, platform::UrlOpener::Mode::ReportOnly);
    platform::DesktopNotificationKitOptions options;
    options.data_folder = data;
    platform::DesktopNotificationKit kit(options, queue, workers, clock, events, opener);
    const auto file = platform::DesktopNotificationKit::file_in(data);
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        const std::string title = std::to_string(n);
        std::optional<bool> accepted;
        kit.schedule(platform::NotificationBuilder("reminder")
                         .set_title(title)
                         .set_body(std::string(32 + n % 256, 'a' + static_cast<char>(n % 26)))
                         .set_time_interval_trigger(86400, true)
                         .create(),
                     [&](bool ok, const std::string&) { accepted = ok; });
        kit.schedule(platform::NotificationBuilder("kill/" + title)
                         .set_title(title)
                         .set_time_interval_trigger(3600, false)
                         .create(),
                     [](bool, const std::string&) {});
        const std::string kept = "\"id\": \"kill/" + title + "\"";
        if (!test::drain_until(queue, [&] {
                return accepted.has_value() && read_file_if_any(file).find(kept) != std::string::npos;
            }))
            fail("write " + title + " was never kept");
        if (!*accepted)
            fail("write " + title + " was refused");
        acknowledge(n);
    }
    wait_for_the_kill();
}

} // namespace

int main(int argc, char** argv)
{
    die_with_parent();
    const std::string mode = argc > 1 ? argv[1] : "";
    auto first = [&](int index) { return static_cast<std::uint64_t>(std::stoull(argv[index])); };
    if (mode == "docstore" && argc == 4)
        return write_documents(argv[2], first(3));
    if (mode == "bucket" && argc == 5)
        return put_objects(argv[2], argv[3], first(4));
    if (mode == "http" && argc == 5)
        return download_over_http(argv[2], argv[3], first(4));
    if (mode == "notifications" && argc == 4)
        return schedule_notifications(argv[2], first(3));
    if (mode == "bucket-download" && argc == 5)
        return download_from_bucket(argv[2], argv[3], first(4));
    std::fprintf(stderr, "usage: kill_writer docstore LOCATION FIRST | bucket ROOT SCRATCH FIRST | "
                         "http BASE_URL FOLDER FIRST | bucket-download ROOT FOLDER FIRST\n");
    return 64;
}

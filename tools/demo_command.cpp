// The editors' tool's `demo` command: fills an empty document store, file storage and content
// folder with a small catalogue the app can be tried out with.
#include "tools/bucket_sweep.h"
#include "tools/command.h"
#include "tools/demo_bible.h"
#include "tools/demo_catalogue.h"
#include "tools/demo_files.h"
#include "tools/demo_pictures.h"

#include "engine/main_thread.h"
#include "platform/config/config.h"
#include "platform/device/clock.h"
#include "platform/device/data_folder.h"
#include "platform/docstore/document_store.h"
#include "engine/workers.h"
#include "platform/http/curl_http_client.h"
#include "platform/images/jpeg.h"
#include "platform/pdf/demo_pdf.h"
#include "platform/storage/file_storage.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::tools {

namespace {

namespace docs = platform::docs;
namespace fs = std::filesystem;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr const char* usage = "usage: demo DIR [--port N] [--now TIMESTAMP]";
// Each demo PDF has a page per reading of the lesson.
constexpr int pdf_pages = 8;
constexpr int cover_quality = 85;

int fail(const std::string& text, int status = exit_failure)
{
    std::fprintf(stderr, "error: demo: %s\n", text.c_str());
    return status;
}

struct DemoArguments {
    fs::path folder;
    int port = demo::default_port;
    std::optional<platform::time::ZonedTimestamp> now;
};

// A device standing still at one instant in one zone: with it the catalogue's dates no longer
// follow the day the demo is prepared, so screenshots of the demo stay the same from day to day.
class StillClock final : public platform::Clock {
public:
    explicit StillClock(const platform::time::ZonedTimestamp& at)
        : m_now(platform::time::to_instant(at.utc)), m_offset(at.offset)
    {
    }
    platform::Instant now() const override { return m_now; }
    std::chrono::seconds utc_offset_at(platform::Instant) const override { return m_offset; }

private:
    platform::Instant m_now;
    std::chrono::seconds m_offset;
};

Result<DemoArguments> parse_arguments(const std::vector<std::string>& args)
{
    DemoArguments parsed;
    bool have_folder = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--port") {
            if (i + 1 >= args.size())
                return make_error(std::string(usage) + ": --port needs a value");
            const std::string& value = args[++i];
            int port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
                return make_error("--port \"" + value + "\" is not a port number (1 to 65535)");
            parsed.port = port;
        } else if (arg == "--now") {
            if (i + 1 >= args.size())
                return make_error(std::string(usage) + ": --now needs a value");
            auto at = platform::time::parse_rfc3339(args[++i]);
            if (!at)
                return make_error("--now: " + at.error());
            parsed.now = *at;
        } else if (arg.starts_with("--") || have_folder) {
            return make_error(std::string(usage) + " (at \"" + arg + "\")");
        } else {
            parsed.folder = arg;
            have_folder = true;
        }
    }
    if (!have_folder || parsed.folder.empty())
        return make_error(std::string(usage) + ": DIR is required");
    return parsed;
}

// The demo folder, created when missing. Refuses a path that names something other than a folder.
Status prepare_folder(const fs::path& folder)
{
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        return make_error("DIR " + folder.string() + " exists and is not a folder");
    fs::create_directories(folder / "capas", ec);
    if (ec)
        return make_error("cannot create the demo folder " + folder.string() + ": " + ec.message());
    if (::access(folder.c_str(), W_OK) != 0)
        return make_error("cannot write into the demo folder " + folder.string());
    return {};
}

struct Counts {
    int written = 0;
    int total = 0;

    void add(bool changed)
    {
        ++total;
        if (changed)
            ++written;
    }
};

Result<bool> write_cover(const fs::path& folder, const std::string& relative, int book, int lesson)
{
    auto jpeg = platform::encode_jpeg(demo::cover_picture(book, lesson), cover_quality);
    if (!jpeg)
        return std::move(jpeg).take_error().within("cover " + relative + ": ");
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    return demo::write_if_different(folder / relative, bytes);
}

Result<Counts> write_covers(const fs::path& folder)
{
    Counts counts;
    auto one = [&](const std::string& relative, int book, int lesson) -> Status {
        TRY_ASSIGN(changed, write_cover(folder, relative, book, lesson));
        counts.add(changed);
        return {};
    };
    TRY(one(demo::sample_cover_path, 0, 0));
    for (int book = 1; book <= demo::book_count; ++book) {
        TRY(one(demo::book_cover_path(book), book, 0));
        for (int lesson = 1; lesson <= demo::lessons_per_book; ++lesson)
            TRY(one(demo::lesson_cover_path(book, lesson), book, lesson));
    }
    return counts;
}

// A scratch folder for the PDFs before they go into the storage, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder()
        : m_path(fs::temp_directory_path() / ("orvessa-demo-" + std::to_string(::getpid())))
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
        fs::create_directories(m_path, ec);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The file storage with what its callbacks need, answering its asynchronous calls in place.
class BlockingStorage {
public:
    Status open(std::string_view location, const platform::Config& config)
    {
        TRY_ASSIGN(opened, platform::open_file_storage(location, config.storage_bucket, config.storage_token,
                                                       {config.storage_access_key_id, config.storage_secret_access_key}, m_http,
                                                       m_workers));
        m_storage = std::move(opened);
        sweep_local_bucket(location);
        return {};
    }

    platform::FileStorage& storage() { return *m_storage; }

    Result<platform::ObjectMetadata> stat(const platform::StorageObjectRef& ref)
    {
        std::optional<Result<platform::ObjectMetadata>> answer;
        m_storage->metadata(ref, [&](Result<platform::ObjectMetadata> r) { answer.emplace(std::move(r)); });
        pump_until([&] { return answer.has_value(); });
        return std::move(*answer);
    }

    Status download(const platform::StorageObjectRef& ref, const fs::path& target)
    {
        std::optional<Status> answer;
        m_storage->download(ref, target, {}, [&](Status s) { answer.emplace(std::move(s)); });
        pump_until([&] { return answer.has_value(); });
        return std::move(*answer);
    }

private:
    // Both backends answer every call: a local bucket at once, the REST form when its transfer
    // ends or stalls, so these waits end.
    template <class Done>
    void pump_until(Done done)
    {
        while (!done()) {
            m_queue.wait_for_work(std::chrono::milliseconds(200));
            m_queue.drain();
        }
    }

    engine::MainThreadQueue m_queue;
    engine::WorkerPool m_workers{m_queue, 2};
    platform::CurlHttpClient m_http{m_workers};
    std::unique_ptr<platform::FileStorage> m_storage;
};

// Whether the stored object already holds exactly the bytes of `fresh`.
bool object_matches(BlockingStorage& storage, const platform::StorageObjectRef& ref, const fs::path& fresh,
                    const fs::path& scratch)
{
    auto meta = storage.stat(ref);
    std::error_code ec;
    if (!meta || meta->size != fs::file_size(fresh, ec) || ec)
        return false;
    const fs::path copy = scratch / "stored.pdf";
    if (!storage.download(ref, copy))
        return false;
    auto stored = demo::read_whole_file(copy);
    auto wanted = demo::read_whole_file(fresh);
    fs::remove(copy, ec);
    return stored && wanted && *stored == *wanted;
}

// Puts every lesson's PDF edition into the storage. An object that already holds the same PDF is
// not put again, because putting it would give it a new update time and send every device to
// download it once more.
Result<Counts> write_pdfs(BlockingStorage& storage)
{
    ScratchFolder scratch;
    Counts counts;
    const fs::path fresh = scratch.path() / "demo.pdf";
    for (int book = 1; book <= demo::book_count; ++book) {
        for (int lesson = 1; lesson <= demo::lessons_per_book; ++lesson) {
            const std::string path = demo::pdf_object_path(book, lesson);
            TRY(platform::write_demo_pdf(fresh, demo::pdf_title(book, lesson), pdf_pages));
            TRY_ASSIGN(ref, platform::StorageObjectRef::parse(path, storage.storage().bucket()));
            if (object_matches(storage, ref, fresh, scratch.path())) {
                counts.add(false);
                continue;
            }
            if (auto ok = storage.storage().put(path, fresh); !ok)
                return std::move(ok).take_error().within("PDF edition " + path + ": ");
            counts.add(true);
        }
    }
    return counts;
}

// Writes the documents that differ from what the store holds, all in one transaction.
Result<Counts> write_documents(docs::DocumentStore& store, std::vector<docs::DocumentWrite> writes)
{
    Counts counts;
    std::vector<docs::DocumentWrite> changed;
    for (auto& write : writes) {
        TRY_ASSIGN(current, store.get_now(write.path));
        const bool same = current.exists && current.fields == write.fields;
        counts.add(!same);
        if (!same)
            changed.push_back(std::move(write));
    }
    if (!changed.empty())
        TRY(store.set_all_now(std::move(changed)));
    return counts;
}

void report(const char* what, const Counts& counts)
{
    std::printf("%s: %d written, %d already up to date\n", what, counts.written, counts.total - counts.written);
}

int run_demo(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto parsed = parse_arguments(args);
    if (!parsed)
        return fail(parsed.error(), exit_usage);

    std::optional<fs::path> config_path;
    if (options.config)
        config_path = *options.config;
    auto config = platform::load_config(config_path);
    if (!config)
        return fail(config.error());

    // The store and the storage default to the ones the app uses in its data folder.
    std::string docstore_location;
    std::string storage_location;
    if (options.docstore && options.storage) {
        docstore_location = *options.docstore;
        storage_location = *options.storage;
    } else {
        auto data = platform::resolve_data_folder(std::nullopt);
        if (!data)
            return fail(data.error());
        docstore_location = options.docstore ? *options.docstore : config->docstore_location(*data);
        storage_location = options.storage ? *options.storage : config->storage_location(*data);
    }

    // Everything is checked and opened before anything is written, so a wrong location leaves the
    // folder, the storage and the store as they were.
    if (auto ok = prepare_folder(parsed->folder); !ok)
        return fail(ok.error());
    sweep_folder(parsed->folder);
    BlockingStorage storage;
    if (auto ok = storage.open(storage_location, *config); !ok)
        return fail("file storage: " + ok.error());
    engine::MainThreadQueue store_queue;
    auto store = docs::open_document_store(docstore_location, store_queue);
    if (!store)
        return fail("document store: " + store.error());

    auto covers = write_covers(parsed->folder);
    if (!covers)
        return fail(covers.error());
    report("covers", *covers);

    auto bible = demo::write_demo_bible(parsed->folder / demo::bible_database_path);
    if (!bible)
        return fail(bible.error());
    std::printf("Bible database: %s\n", *bible ? "written" : "already up to date");

    auto pdfs = write_pdfs(storage);
    if (!pdfs)
        return fail(pdfs.error());
    report("PDF editions", *pdfs);

    // The documents go last, so the app never lists a book whose cover or PDF is not there yet.
    const platform::SystemClock system_clock;
    std::optional<StillClock> still_clock;
    if (parsed->now)
        still_clock.emplace(*parsed->now);
    demo::CatalogueOptions catalogue;
    catalogue.cover_base_url = "http://127.0.0.1:" + std::to_string(parsed->port) + "/";
    catalogue.clock = still_clock ? static_cast<const platform::Clock*>(&*still_clock) : &system_clock;
    auto documents = write_documents(**store, demo::catalogue_documents(catalogue));
    if (!documents)
        return fail(documents.error());
    report("documents", *documents);
    return 0;
}

const bool registered = register_command(
    {"demo",
     "demo DIR [--port N] [--now TIMESTAMP]  write the demo catalogue (6 books of 14 lessons and the settings "
     "document) into the document store, their PDF editions into the file storage, and their covers and a demo "
     "Bible database NVI.sqlite into DIR, for `serve --root DIR --port N` (default port 8765); its dates count "
     "from today, or from the day of TIMESTAMP (RFC 3339, e.g. 2024-04-02T09:00:00-03:00); running it again "
     "changes nothing",
     run_demo});

} // namespace

} // namespace orv::tools

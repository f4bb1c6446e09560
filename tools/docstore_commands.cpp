// The editors' tool's document commands: set, get, delete, list, import and copy, on the
// document store the app reads. Documents are written and printed in typed JSON (platform/docstore/typed_json.h).
#include "engine/json_text.h"
#include "engine/main_thread.h"
#include "platform/docstore/codec.h"
#include "platform/docstore/document_store.h"
#include "platform/docstore/limits.h"
#include "platform/docstore/typed_json.h"
#include "tools/command.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orv::tools {

namespace {

namespace docs = orv::platform::docs;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

void print_error(const std::string& command, const std::string& text)
{
    std::fprintf(stderr, "error: %s: %s\n", command.c_str(), text.c_str());
}

// "sqlite:" + the data folder's cloud/docstore.sqlite, following XDG like the app does.
Result<std::string> default_location()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return make_error("neither XDG_DATA_HOME nor HOME is set; pass --docstore LOCATION");
        base = std::string(home) + "/.local/share";
    }
    return "sqlite:" + base + "/orvessa/cloud/docstore.sqlite";
}

// The store and the queue its callbacks would go to. The commands only use the blocking calls,
// so nothing is ever posted that needs draining.
struct OpenStore {
    engine::MainThreadQueue queue;
    std::unique_ptr<docs::DocumentStore> store;
};

std::unique_ptr<OpenStore> open_location(const std::string& location, const std::string& command)
{
    auto open = std::make_unique<OpenStore>();
    auto store = docs::open_document_store(location, open->queue);
    if (!store) {
        print_error(command, store.error());
        return nullptr;
    }
    open->store = std::move(*store);
    return open;
}

std::unique_ptr<OpenStore> open_store(const GlobalOptions& options, const std::string& command)
{
    auto location = options.docstore ? Result<std::string>(*options.docstore) : default_location();
    if (!location) {
        print_error(command, location.error());
        return nullptr;
    }
    return open_location(*location, command);
}

void print_json_line(const nlohmann::json& json)
{
    const std::string text = json.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// The arguments other than "--merge", which sets `mode` to merging wherever it stands.
std::vector<std::string> without_merge_flag(const std::vector<std::string>& args, docs::SetMode& mode)
{
    std::vector<std::string> positional;
    for (const auto& arg : args) {
        if (arg == "--merge")
            mode = docs::SetMode::Merge;
        else
            positional.push_back(arg);
    }
    return positional;
}

int run_set(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto mode = docs::SetMode::Overwrite;
    const std::vector<std::string> positional = without_merge_flag(args, mode);
    if (positional.size() != 2) {
        print_error("set", "usage: set PATH JSON [--merge]");
        return exit_usage;
    }
    auto path = docs::DocumentPath::parse(positional[0]);
    if (!path) {
        print_error("set", path.error());
        return exit_usage;
    }
    // Bad JSON is bad data, not a misuse of the command: it fails like a refused write.
    auto fields = docs::map_from_json_text(positional[1]);
    if (!fields) {
        print_error("set", "document '" + path->text() + "': " + fields.error());
        return exit_failure;
    }
    auto open = open_store(options, "set");
    if (!open)
        return exit_failure;
    if (auto status = open->store->set_now(*path, std::move(*fields), mode); !status) {
        print_error("set", status.error());
        return exit_failure;
    }
    return 0;
}

// The single path argument of `get`, `delete` and `list`, parsed; an error (printed) otherwise.
template <class Path>
std::optional<Path> single_path(const std::string& command, const std::vector<std::string>& args,
                                const char* usage)
{
    if (args.size() != 1) {
        print_error(command, usage);
        return std::nullopt;
    }
    auto path = Path::parse(args[0]);
    if (!path) {
        print_error(command, path.error());
        return std::nullopt;
    }
    return std::move(*path);
}

int run_get(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto path = single_path<docs::DocumentPath>("get", args, "usage: get PATH");
    if (!path)
        return exit_usage;
    auto open = open_store(options, "get");
    if (!open)
        return exit_failure;
    auto snapshot = open->store->get_now(*path);
    if (!snapshot) {
        print_error("get", snapshot.error());
        return exit_failure;
    }
    if (!snapshot->exists) {
        print_error("get", "document '" + path->text() + "' does not exist");
        return exit_failure;
    }
    print_json_line(docs::to_json(snapshot->fields));
    return 0;
}

int run_delete(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto path = single_path<docs::DocumentPath>("delete", args, "usage: delete PATH");
    if (!path)
        return exit_usage;
    auto open = open_store(options, "delete");
    if (!open)
        return exit_failure;
    if (auto status = open->store->remove_now(*path); !status) {
        print_error("delete", status.error());
        return exit_failure;
    }
    return 0;
}

int run_list(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto path = single_path<docs::CollectionPath>("list", args, "usage: list COLLECTION");
    if (!path)
        return exit_usage;
    auto open = open_store(options, "list");
    if (!open)
        return exit_failure;
    auto snapshot = open->store->list_now(*path);
    if (!snapshot) {
        print_error("list", snapshot.error());
        return exit_failure;
    }
    for (const auto& doc : snapshot->documents) {
        const std::string line = doc.id + "\t" + docs::to_json(doc.fields).dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}

struct ImportItem {
    docs::DocumentPath path;
    docs::Map fields;
};

// Reads the whole import file and checks every document before the store is opened; the writes
// then go in one transaction, so a mistake anywhere in the file leaves the store as it was.
Result<std::vector<ImportItem>> read_import(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return make_error("cannot read '" + file + "'");
    const std::string contents(std::istreambuf_iterator<char>(in), {});
    auto parsed = engine::parse_json_text(contents);
    if (!parsed)
        return std::move(parsed).take_error().within("'" + file + "' is not valid JSON: ");
    const nlohmann::json& json = *parsed;

    std::vector<std::pair<std::string, const nlohmann::json*>> entries;
    if (json.is_object()) {
        for (const auto& [key, value] : json.items())
            entries.emplace_back(key, &value);
    } else if (json.is_array()) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            const auto& item = json[i];
            if (!item.is_object() || !item.contains("path") || !item["path"].is_string() || !item.contains("fields"))
                return make_error("'" + file + "': entry " + std::to_string(i) +
                                  " must be an object with a \"path\" string and \"fields\"");
            entries.emplace_back(item["path"].get<std::string>(), &item["fields"]);
        }
    } else {
        return make_error("'" + file + "' must hold a JSON object or array");
    }

    std::vector<ImportItem> items;
    for (const auto& [text, fields_json] : entries) {
        const std::string in_file = "'" + file + "': ";
        auto path = docs::DocumentPath::parse(text);
        if (!path)
            return std::move(path).take_error().within(in_file);
        auto fields = docs::map_from_json(*fields_json);
        if (!fields)
            return std::move(fields).take_error().within(in_file + "document '" + text + "': ");
        if (auto status = docs::validate_fields(*path, *fields); !status)
            return std::move(status).take_error().within(in_file);
        if (auto status = docs::validate_size(*path, docs::codec::encode(*fields).size()); !status)
            return std::move(status).take_error().within(in_file);
        items.push_back({std::move(*path), std::move(*fields)});
    }
    return items;
}

int run_import(const GlobalOptions& options, const std::vector<std::string>& args)
{
    auto mode = docs::SetMode::Overwrite;
    const std::vector<std::string> positional = without_merge_flag(args, mode);
    if (positional.size() != 1) {
        print_error("import", "usage: import FILE [--merge]");
        return exit_usage;
    }
    // An import makes and frees millions of small objects (the parsed JSON, then the
    // documents). glibc keeps freed small blocks in "fast bins" that it must sort out again before
    // any larger allocation, which here costs as much as parsing the file; without them a freed
    // block is merged back at once.
    ::mallopt(M_MXFAST, 0);
    auto items = read_import(positional[0]);
    if (!items) {
        print_error("import", items.error());
        return exit_failure;
    }
    auto open = open_store(options, "import");
    if (!open)
        return exit_failure;
    std::vector<docs::DocumentWrite> writes;
    for (auto& item : *items)
        writes.push_back({std::move(item.path), std::move(item.fields), mode});
    const std::size_t count = writes.size();
    if (auto status = open->store->set_all_now(std::move(writes)); !status) {
        print_error("import", status.error());
        return exit_failure;
    }
    std::printf("imported %zu documents\n", count);
    return 0;
}

// Copies every document of the store to the store at LOCATION, in one transaction there: a failure
// anywhere leaves the target as it was. Documents the target holds and the source does not stay.
int run_copy(const GlobalOptions& options, const std::vector<std::string>& args)
{
    if (args.size() != 2 || args[0] != "--to") {
        print_error("copy", "usage: copy --to LOCATION");
        return exit_usage;
    }
    auto source = open_store(options, "copy");
    if (!source)
        return exit_failure;
    auto documents = source->store->all_documents_now();
    if (!documents) {
        print_error("copy", documents.error());
        return exit_failure;
    }
    auto target = open_location(args[1], "copy");
    if (!target)
        return exit_failure;
    std::vector<docs::DocumentWrite> writes;
    writes.reserve(documents->size());
    for (auto& doc : *documents)
        writes.push_back({std::move(doc.path), std::move(doc.fields), docs::SetMode::Overwrite});
    const std::size_t count = writes.size();
    if (auto status = target->store->set_all_now(std::move(writes)); !status) {
        print_error("copy", status.error() + " (nothing was copied)");
        return exit_failure;
    }
    std::printf("copied %zu documents\n", count);
    return 0;
}

const bool registered = [] {
    register_command({"set",
                      "set PATH JSON [--merge]   write a document from typed JSON: 42 is an integer, 4.2 or 4.0 a "
                      "double, \"s\" text, {\"$timestamp\": \"2024-03-30T03:00:00Z\"} a timestamp; --merge keeps "
                      "the fields JSON does not name",
                      run_set});
    register_command({"get", "get PATH                  print a document as typed JSON", run_get});
    register_command({"delete", "delete PATH               delete a document (a missing one is no error)", run_delete});
    register_command({"list", "list COLLECTION           one line per document: id, a tab, its typed JSON", run_list});
    register_command({"import", "import FILE [--merge]     write every document of FILE, which holds either "
                                "{\"PATH\": {FIELDS}, …} or [{\"path\": PATH, \"fields\": {FIELDS}}, …]; "
                                "all documents are written or none",
                      run_import});
    register_command({"copy", "copy --to LOCATION         copy every document of the store to the store at LOCATION "
                              "(sqlite:PATH or postgresql://…), all of them or, on any failure, none",
                      run_copy});
    return true;
}();

} // namespace

} // namespace orv::tools

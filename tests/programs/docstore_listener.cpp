// A listening app reduced to its listener, for tests that need several real processes listening
// to one store: `docstore_listener LOCATION COLLECTION COUNT SECONDS` listens to every document of
// COLLECTION and prints, for each snapshot it hears, how many documents it held. The documents
// are expected to be written one by one with the ids w00001, w00002, …, so each snapshot must hold
// exactly the first k of them, k never going down. Exit status: 0 once all COUNT documents were
// seen, 3 when a snapshot broke that order, 2 when SECONDS passed first, 1 on any other failure.
#include "engine/main_thread.h"
#include "platform/docstore/document_store.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace docs = orv::platform::docs;

std::string document_id(std::size_t n)
{
    std::string digits = std::to_string(n);
    return "w" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: docstore_listener LOCATION COLLECTION COUNT SECONDS\n");
        return 1;
    }
    const std::size_t count = std::stoul(argv[3]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[4]));
    orv::engine::MainThreadQueue queue;
    auto store = docs::open_document_store(argv[1], queue);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    auto collection = docs::CollectionPath::parse(argv[2]);
    if (!collection) {
        std::fprintf(stderr, "%s\n", collection.error().c_str());
        return 1;
    }

    int status = -1;
    std::size_t seen = 0;
    auto registration = (*store)->listen(docs::Query(*collection), [&](orv::Result<docs::QuerySnapshot> snapshot) {
        if (!snapshot) {
            std::fprintf(stderr, "%s\n", snapshot.error().c_str());
            status = 1;
            return;
        }
        const auto& documents = snapshot->documents;
        bool in_order = documents.size() >= seen;
        for (std::size_t i = 0; in_order && i < documents.size(); ++i)
            in_order = documents[i].id == document_id(i + 1);
        if (!in_order) {
            std::fprintf(stderr, "snapshot of %zu documents after %zu is not the first ones in order\n",
                         documents.size(), seen);
            status = 3;
            return;
        }
        seen = documents.size();
        std::printf("%zu\n", seen);
        std::fflush(stdout);
        if (seen == count)
            status = 0;
    });
    while (status < 0 && std::chrono::steady_clock::now() < deadline) {
        queue.wait_for_work(std::chrono::milliseconds(50));
        queue.drain();
    }
    return status < 0 ? 2 : status;
}

// The writer the replica's kill test kills: it keeps server answers in the replica without end,
// as the store does on its worker, and prints "ack N" once answer N was kept, so the test knows
// what must survive a kill -9.
//
//   replica_writer DATA_FOLDER FIRST
//
// Answer N is the whole "livros" collection: three books, livro(N%5) to livro(N%5+2), each with
// "gen" N (so each answer drops a book and brings one), and the document App_Settings/All_OS with
// "gen" N.
#include "kill/writer_process.h"
#include "platform/docstore/replica/replica_file.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr std::uint64_t max_writes = 20000;


} // namespace

int main(int argc, char** argv)
{
    orv::test::kill::die_with_parent();
    if (argc != 3) {
        std::fprintf(stderr, "usage: replica_writer DATA_FOLDER FIRST\n");
        return 64;
    }
    using namespace orv::platform::docs;
    auto replica = ReplicaFile::open(std::filesystem::path(argv[1]) / ReplicaFile::file_name);
    if (!replica) {
        std::fprintf(stderr, "replica_writer: %s\n", replica.error().c_str());
        return 2;
    }
    const CollectionPath books = collection("livros");
    const DocumentPath settings = collection("App_Settings").doc("All_OS");
    const std::uint64_t first = std::stoull(argv[2]);
    for (std::uint64_t n = first; n < first + max_writes; ++n) {
        QuerySnapshot answer;
        for (std::uint64_t k = n % 5; k < n % 5 + 3; ++k) {
            const std::string id = "livro" + std::to_string(k);
            answer.documents.push_back(DocumentSnapshot{id, books.doc(id), true, {{"gen", Value(static_cast<std::int64_t>(n))}, {"k", Value(static_cast<std::int64_t>(k))}}});
        }
        if (auto kept = replica->keep(Query(books), answer); !kept) {
            std::fprintf(stderr, "replica_writer: %s\n", kept.error().c_str());
            return 2;
        }
        if (auto kept = replica->keep(DocumentSnapshot{"All_OS", settings, true, {{"gen", Value(static_cast<std::int64_t>(n))}}}); !kept) {
            std::fprintf(stderr, "replica_writer: %s\n", kept.error().c_str());
            return 2;
        }
        orv::test::kill::acknowledge(n);
    }
    orv::test::kill::wait_for_the_kill();
}

// The writer the store's kill test kills: it writes through KestrumPrefs without end and prints
// "ack N" once write N returned, so the test knows what must survive a kill -9.
//
//   prefs_writer DATA_FOLDER FIRST
//
// Write N sets the string "docN" (a new key), then updates the int "latest" to N and the float
// "half" to N + 0.25, and, when N is odd, deletes "doc(N-1)". N counts up from FIRST; each run
// is a new process, so each starts by loading what the killed one left.
#include "kill/writer_process.h"
#include "kill/prefs_objects.h"

#include "app/sqlstore/kestrum_prefs.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Bounds the work of a run, should the test fail to kill it.
constexpr std::uint64_t max_writes = 20000;

} // namespace

int main(int argc, char** argv)
{
    orv::test::kill::die_with_parent();
    if (argc != 3) {
        std::fprintf(stderr, "usage: prefs_writer DATA_FOLDER FIRST\n");
        return 64;
    }
    using namespace orv::test::kill;
    using Kestrum::KestrumPrefs;
    try {
        Kestrum::SetPersistentDataPath(argv[1]);
        const std::uint64_t first = std::stoull(argv[2]);
        KestrumPrefs::Init();
        for (std::uint64_t n = first; n < first + max_writes; ++n) {
            KestrumPrefs::SetString(prefs_doc_key(n), prefs_doc_text(n));
            KestrumPrefs::SetInt("latest", static_cast<std::int32_t>(n));
            KestrumPrefs::SetFloat("half", prefs_half(n));
            if (n % 2 == 1)
                KestrumPrefs::DeleteKey(prefs_doc_key(n - 1));
            acknowledge(n);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prefs_writer: %s\n", e.what());
        return 2;
    }
    orv::test::kill::wait_for_the_kill();
}

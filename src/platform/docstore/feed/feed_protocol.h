#pragma once

// What the change feed and its client say to each other over HTTP: the JSON form of a query, the
// JSON form of the snapshots it answers, and the version that names a snapshot in an event
// stream. Both ends read and write through here, so the two cannot drift apart.

#include "engine/result.h"
#include "platform/docstore/query.h"
#include "platform/docstore/snapshot.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::platform::docs::feed {

// The longest query text either end takes; a longer one is refused before it is parsed.
inline constexpr std::size_t max_query_bytes = 8 * 1024;

// A query as JSON, for a URL parameter or a request body:
//   {"collection": "orvessa/livro3/licao_do_livro3",
//    "where": {"field": "publicado", "greater_than": TYPED_VALUE},
//    "order_by": {"field": "numero", "direction": "asc" | "desc"},
//    "limit": 10}
// Only "collection" is required. TYPED_VALUE is typed JSON (typed_json.h). Fails with a text
// naming the mistake (malformed JSON, an unknown key, a key of the wrong kind, a bad path, a
// negative or huge limit, a text over max_query_bytes) and never quoting more than a key name.
Result<Query> parse_query(std::string_view text);

// The query's JSON text: every key in one order, defaults left out, so that two texts of the
// same query are the same bytes.
std::string query_text(const Query& query);

// A snapshot as JSON text:
//   document  {"path": "a/b", "exists": true, "fields": {TYPED}}
//   query     {"documents": [DOCUMENT, …]}
std::string document_text(const DocumentSnapshot& snapshot);
std::string query_snapshot_text(const QuerySnapshot& snapshot);

// Reads them back; fails naming the mistake.
Result<DocumentSnapshot> parse_document(std::string_view text);
Result<QuerySnapshot> parse_query_snapshot(std::string_view text);

// The version of a snapshot in its text form: sixteen hexadecimal digits of a 64-bit FNV-1a
// hash. It depends on the snapshot's content only, so every feed process gives the same one for
// the same result and any of them can tell whether a reconnecting reader already has it.
std::string snapshot_version(std::string_view snapshot_text);

} // namespace orv::platform::docs::feed

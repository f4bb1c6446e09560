/*
 * Writes queries and snapshots as JSON text, reads them back, and hashes a snapshot's text into
 * its version. Reading runs in two steps: engine::parse_json_text settles the syntax, then the
 * code here checks the shape member by member and hands typed values to typed_json. The first
 * mistake ends the reading with an error that starts with "query: " or "snapshot: ". Nothing is
 * kept between calls.
 */
#include "platform/docstore/feed/feed_protocol.h"

#include "engine/hash.h"
#include "engine/hex.h"
#include "engine/json_text.h"
#include "platform/docstore/typed_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace orv::platform::docs::feed {

namespace {

using nlohmann::json;

// A limit far above any screen's list, low enough that no answer it asks for is unbounded.
constexpr std::int64_t max_limit = 100000;

Error query_error(const std::string& why) { return make_error("query: " + why); }

// `where` is the subject of the error sentence: with "the query" and the key "collection", a
// missing member reads: query: the query has no "collection".
Result<std::string> text_member(const json& object, const char* key, const char* where)
{
    auto it = object.find(key);
    if (it == object.end())
        return query_error(std::string(where) + " has no \"" + key + "\"");
    if (!it->is_string())
        return query_error(std::string(where) + "'s \"" + key + "\" is not a text");
    return it->get<std::string>();
}

// Refusing an unknown key makes a misspelt one, such as "order" for "order_by", fail aloud;
// ignored, it would give an answer in the wrong order with no sign of why.
Status only_keys(const json& object, std::initializer_list<const char*> keys, const char* where)
{
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* key : keys)
            known = known || item.key() == key;
        // The key is the sender's text, so at most its first 64 bytes are quoted, with control
        // characters escaped.
        if (!known)
            return query_error(std::string(where) + " has an unknown key \"" +
                               engine::control_escaped(item.key().substr(0, 64)) + "\"");
    }
    return Status();
}

json document_json(const DocumentSnapshot& snapshot)
{
    return json{{"path", snapshot.path.text()}, {"exists", snapshot.exists}, {"fields", to_json(snapshot.fields)}};
}

// Needs all three members even when "exists" is false. Further keys are ignored here, unlike in a
// query.
Result<DocumentSnapshot> document_from_json(const json& value)
{
    if (!value.is_object())
        return make_error("snapshot: a document is not a JSON object");
    auto path_text = value.find("path");
    auto exists = value.find("exists");
    auto fields = value.find("fields");
    if (path_text == value.end() || !path_text->is_string() || exists == value.end() || !exists->is_boolean() ||
        fields == value.end())
        return make_error("snapshot: a document needs \"path\", \"exists\" and \"fields\"");
    auto path = DocumentPath::parse(path_text->get<std::string>());
    if (!path)
        return make_error("snapshot: " + path.error());
    auto map = map_from_json(*fields);
    if (!map)
        return make_error("snapshot: " + map.error());
    DocumentSnapshot snapshot;
    // id() is a view into the path's own text, so it must be copied before the next line moves the
    // path away.
    snapshot.id = std::string(path->id());
    snapshot.path = std::move(*path);
    snapshot.exists = exists->get<bool>();
    snapshot.fields = std::move(*map);
    return snapshot;
}

} // namespace

Result<Query> parse_query(std::string_view text)
{
    if (text.size() > max_query_bytes)
        return query_error("longer than " + std::to_string(max_query_bytes) + " bytes");
    auto parsed = engine::parse_json_text(text);
    if (!parsed)
        return query_error(parsed.error());
    const json& root = *parsed;
    if (!root.is_object())
        return query_error("not a JSON object");
    TRY(only_keys(root, {"collection", "where", "order_by", "limit"}, "the query"));
    TRY_ASSIGN(collection_text, text_member(root, "collection", "the query"));
    auto path = CollectionPath::parse(collection_text);
    if (!path)
        return query_error(path.error());
    Query query(std::move(*path));

    if (auto where = root.find("where"); where != root.end()) {
        if (!where->is_object())
            return query_error("\"where\" is not an object");
        TRY(only_keys(*where, {"field", "greater_than"}, "\"where\""));
        TRY_ASSIGN(field, text_member(*where, "field", "\"where\""));
        auto bound = where->find("greater_than");
        if (bound == where->end())
            return query_error("\"where\" has no \"greater_than\"");
        // The bound is typed JSON, so its own error text is appended after the name of the member
        // that holds it.
        auto value = from_json(*bound);
        if (!value)
            return query_error("\"where\"'s \"greater_than\" " + value.error());
        query = query.where_greater_than(std::move(field), std::move(*value));
    }
    if (auto order = root.find("order_by"); order != root.end()) {
        if (!order->is_object())
            return query_error("\"order_by\" is not an object");
        TRY(only_keys(*order, {"field", "direction"}, "\"order_by\""));
        TRY_ASSIGN(field, text_member(*order, "field", "\"order_by\""));
        // A missing "direction" means ascending, and query_text writes that out as "asc", so both
        // spellings of a query end as the same text.
        Direction direction = Direction::Ascending;
        if (auto d = order->find("direction"); d != order->end()) {
            // Comparing the JSON value itself also covers wrong kinds: a number or null equals
            // neither text and reaches the error.
            if (*d == "desc")
                direction = Direction::Descending;
            else if (*d != "asc")
                return query_error("\"order_by\"'s \"direction\" is neither \"asc\" nor \"desc\"");
        }
        query = query.order_by(std::move(field), direction);
    }
    if (auto limit = root.find("limit"); limit != root.end()) {
        // The kind is tested first, so 10.0 or "10" is refused before any conversion. An unsigned
        // value beyond the signed range turns negative when converted and fails the second test:
        // 18446744073709551615 becomes -1.
        if (!limit->is_number_integer() || limit->get<std::int64_t>() < 0 || limit->get<std::int64_t>() > max_limit)
            return query_error("\"limit\" is not a whole number from 0 to " + std::to_string(max_limit));
        query = query.limit_to(static_cast<std::size_t>(limit->get<std::int64_t>()));
    }
    return query;
}

std::string query_text(const Query& query)
{
    // nlohmann's objects keep their keys sorted, which makes the text canonical.
    json out{{"collection", query.collection.text()}};
    if (query.filter)
        out["where"] = json{{"field", query.filter->field}, {"greater_than", to_json(query.filter->value)}};
    if (query.order)
        out["order_by"] = json{{"field", query.order->field},
                               {"direction", query.order->direction == Direction::Descending ? "desc" : "asc"}};
    // Tests whether a limit is set, not its value: a limit of 0 is valid and is written.
    if (query.limit)
        out["limit"] = *query.limit;
    return out.dump();
}

std::string document_text(const DocumentSnapshot& snapshot) { return document_json(snapshot).dump(); }

std::string query_snapshot_text(const QuerySnapshot& snapshot)
{
    // Has to start as an array: a default json is null, so an empty result would be sent as null,
    // which parse_query_snapshot refuses, instead of as [].
    json documents = json::array();
    for (const auto& d : snapshot.documents)
        documents.push_back(document_json(d));
    return json{{"documents", std::move(documents)}}.dump();
}

Result<DocumentSnapshot> parse_document(std::string_view text)
{
    auto parsed = engine::parse_json_text(text);
    if (!parsed)
        return make_error("snapshot: " + parsed.error());
    return document_from_json(*parsed);
}

Result<QuerySnapshot> parse_query_snapshot(std::string_view text)
{
    auto parsed = engine::parse_json_text(text);
    if (!parsed)
        return make_error("snapshot: " + parsed.error());
    // For JSON that is not an object the iterator is just the end, and the next test refuses it.
    auto documents = parsed->is_object() ? parsed->find("documents") : parsed->end();
    if (!parsed->is_object() || documents == parsed->end() || !documents->is_array())
        return make_error("snapshot: a query snapshot needs a \"documents\" array");
    QuerySnapshot snapshot;
    snapshot.documents.reserve(documents->size());
    // One bad document fails the whole snapshot, so a reader gets the complete list, in the order
    // it was sent, or an error.
    for (const auto& d : *documents) {
        TRY_ASSIGN(document, document_from_json(d));
        snapshot.documents.push_back(std::move(document));
    }
    return snapshot;
}

std::string snapshot_version(std::string_view snapshot_text)
{
    // The hash covers the bytes as they stand. Equal snapshots share a version because the writers
    // above give them equal text, with sorted keys and no added spaces; a change to that layout
    // changes the versions too.
    return engine::hex16(engine::fnv1a(snapshot_text));
}

} // namespace orv::platform::docs::feed

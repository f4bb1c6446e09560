#pragma once

#include "engine/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv::platform::docs {

class DocumentPath;

// The longest collection name or document id, in bytes.
inline constexpr std::size_t max_segment_bytes = 1500;

// The address of a collection: segments alternating collection, document, collection, …, with
// an odd count ("orvessa", "orvessa/livro3/licao_do_livro3").
//
// A path built from a bad segment (empty, "." or "..", containing '/' or a control character, or
// longer than max_segment_bytes) is still a value, but an invalid one: valid() is false, error()
// names the path and the problem, and every store call given it fails with that error. This
// keeps the builders chainable without exceptions.
class CollectionPath {
public:
    // Reads "a/b/c". Fails, naming the text, on an empty path, an empty or bad segment, or an
    // even number of segments (which names a document).
    static Result<CollectionPath> parse(std::string_view text);

    // The document `id` of this collection.
    DocumentPath doc(std::string_view id) const;

    bool valid() const { return m_error.empty() && m_segment_count > 0; }
    const std::string& error() const { return m_error; }
    Status status() const;

    // "orvessa/livro3/licao_do_livro3".
    const std::string& text() const { return m_text; }
    // The last segment.
    std::string_view name() const;
    std::size_t segment_count() const { return m_segment_count; }

    friend bool operator==(const CollectionPath& a, const CollectionPath& b) { return a.m_text == b.m_text; }

private:
    friend class DocumentPath;
    friend CollectionPath collection(std::string_view name);
    // Only the text is kept: segments never hold '/', so they are found in it when needed, and a
    // path built for every document a query returns costs one string.
    std::string m_text;
    std::size_t m_segment_count = 0;
    std::string m_error;
};

// The address of a document: an even, nonzero number of segments ("App_Settings/All_OS").
class DocumentPath {
public:
    // Reads "a/b". Fails, naming the text, on an empty path, an empty or bad segment, or an odd
    // number of segments (which names a collection).
    static Result<DocumentPath> parse(std::string_view text);

    // The sub-collection `name` of this document.
    CollectionPath collection(std::string_view name) const;
    // The collection holding this document.
    CollectionPath parent() const;

    bool valid() const { return m_error.empty() && m_segment_count > 0; }
    const std::string& error() const { return m_error; }
    Status status() const;

    const std::string& text() const { return m_text; }
    // The document id: the last segment.
    std::string_view id() const;
    std::size_t segment_count() const { return m_segment_count; }

    friend bool operator==(const DocumentPath& a, const DocumentPath& b) { return a.m_text == b.m_text; }

private:
    friend class CollectionPath;
    // Only the text is kept: segments never hold '/', so they are found in it when needed, and a
    // path built for every document a query returns costs one string.
    std::string m_text;
    std::size_t m_segment_count = 0;
    std::string m_error;
};

// The top-level collection `name`: the start of a builder chain,
// collection("orvessa").doc("livro3").collection("licao_do_livro3").
CollectionPath collection(std::string_view name);

} // namespace orv::platform::docs

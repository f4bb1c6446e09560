/*
 * Parses, builds and takes apart slash-separated paths in which collections and documents
 * alternate, so an odd number of segments names a collection and an even one a document. parse()
 * checks a whole text and returns its error at once. collection() and doc() always return a path
 * and store the first mistake inside it; paths derived from it carry that mistake along until
 * status() reports it.
 */
#include "platform/docstore/path.h"

#include "engine/hex.h"

namespace orv::platform::docs {

namespace {

// Why a segment cannot be used, or an empty text when it can. '.' and '..' are refused because
// paths also name folders and files in some backends and tools, where they would step outside.
std::string segment_problem(std::string_view segment)
{
    if (segment.empty())
        return "empty segment";
    if (segment == "." || segment == "..")
        return "segment '" + std::string(segment) + "' is not allowed";
    if (segment.size() > max_segment_bytes)
        return "a segment is longer than " + std::to_string(max_segment_bytes) + " bytes";
    // The bytes must be unsigned: where char is signed, the bytes of non-ASCII UTF-8 letters would
    // be negative and count as control characters.
    for (unsigned char c : segment) {
        // Cannot happen for segments from split(), which cuts at each slash. It matters for names
        // given to collection() and doc(), where "a/b" would add two segments but be counted as
        // one.
        if (c == '/')
            return "a segment contains '/'";
        if (c < 0x20 || c == 0x7f)
            return "a segment contains a control character";
    }
    return {};
}

// Control characters are shown escaped so the error line stays one readable line.
std::string describe(std::string_view text) { return engine::control_escaped(text); }

// When `error` is not empty, `segments` holds only what came before the mistake and is not to be
// used.
struct Parsed {
    std::vector<std::string> segments;
    std::string error;
};

Parsed split(std::string_view text, const char* kind)
{
    Parsed out;
    auto fail = [&](const std::string& why) {
        out.error = "invalid " + std::string(kind) + " path '" + describe(text) + "': " + why;
        return out;
    };
    if (text.empty())
        return fail("the path is empty");
    // Slashes at the start, at the end or doubled all give an empty segment and fail. For "a/" the
    // second round starts at position 2, the end of the text, where substr still yields an empty
    // view.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (auto problem = segment_problem(segment); !problem.empty())
            return fail(problem);
        out.segments.emplace_back(segment);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// Returns a view into `text`, not a copy, so name() and id() are valid only while their path lives
// unchanged.
std::string_view last_segment(const std::string& text, std::size_t segment_count)
{
    if (segment_count == 0)
        return {};
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
}

} // namespace

Result<CollectionPath> CollectionPath::parse(std::string_view text)
{
    Parsed parsed = split(text, "collection");
    if (!parsed.error.empty())
        return make_error(parsed.error);
    // "a/b/c" has three segments and passes; "a/b" has two and is refused. Zero cannot get here,
    // since split() refuses an empty text.
    if (parsed.segments.size() % 2 == 0)
        return make_error("invalid collection path '" + describe(text) + "': " +
                          std::to_string(parsed.segments.size()) +
                          " segments name a document; a collection path has an odd number");
    CollectionPath path;
    path.m_segment_count = parsed.segments.size();
    path.m_text = std::string(text);
    return path;
}

Result<DocumentPath> DocumentPath::parse(std::string_view text)
{
    Parsed parsed = split(text, "document");
    if (!parsed.error.empty())
        return make_error(parsed.error);
    if (parsed.segments.size() % 2 != 0)
        return make_error("invalid document path '" + describe(text) + "': " +
                          std::to_string(parsed.segments.size()) +
                          (parsed.segments.size() == 1 ? " segment names" : " segments name") +
                          " a collection; a document path has an even number");
    DocumentPath path;
    path.m_segment_count = parsed.segments.size();
    path.m_text = std::string(text);
    return path;
}

CollectionPath collection(std::string_view name)
{
    CollectionPath path;
    path.m_segment_count = 1;
    path.m_text = std::string(name);
    // The text and the count are set even for a bad name; only m_error marks the path as unusable.
    if (auto problem = segment_problem(name); !problem.empty())
        path.m_error = "invalid collection path '" + describe(name) + "': " + problem;
    return path;
}

// An error already in the collection wins over one in `id`, so the report names the earliest
// mistake: collection("").doc("x") has the text "/x" and still reports the empty collection name.
DocumentPath CollectionPath::doc(std::string_view id) const
{
    DocumentPath path;
    path.m_segment_count = m_segment_count + 1;
    path.m_text.reserve(m_text.size() + 1 + id.size());
    path.m_text.append(m_text).append("/").append(id);
    if (!m_error.empty())
        path.m_error = m_error;
    else if (auto problem = segment_problem(id); !problem.empty())
        path.m_error = "invalid document path '" + describe(path.m_text) + "': " + problem;
    return path;
}

CollectionPath DocumentPath::collection(std::string_view name) const
{
    CollectionPath path;
    path.m_segment_count = m_segment_count + 1;
    path.m_text.reserve(m_text.size() + 1 + name.size());
    path.m_text.append(m_text).append("/").append(name);
    if (!m_error.empty())
        path.m_error = m_error;
    else if (auto problem = segment_problem(name); !problem.empty())
        path.m_error = "invalid collection path '" + describe(path.m_text) + "': " + problem;
    return path;
}

// Drops the last segment: the parent of "a/b" is "a". The error is kept even when the dropped
// segment caused it, and an empty path gives an empty collection path.
CollectionPath DocumentPath::parent() const
{
    CollectionPath path;
    path.m_error = m_error;
    if (m_segment_count > 0) {
        path.m_segment_count = m_segment_count - 1;
        const auto slash = m_text.rfind('/');
        path.m_text = slash == std::string::npos ? std::string() : m_text.substr(0, slash);
    }
    return path;
}

Status CollectionPath::status() const
{
    // A count of zero without an error is a path that was never filled in, or the parent of one;
    // without this test it would pass as valid.
    if (m_segment_count == 0 && m_error.empty())
        return make_error("invalid collection path '': the path is empty");
    if (!m_error.empty())
        return make_error(m_error);
    return {};
}

Status DocumentPath::status() const
{
    if (m_segment_count == 0 && m_error.empty())
        return make_error("invalid document path '': the path is empty");
    if (!m_error.empty())
        return make_error(m_error);
    return {};
}

std::string_view CollectionPath::name() const
{
    return last_segment(m_text, m_segment_count);
}

std::string_view DocumentPath::id() const
{
    return last_segment(m_text, m_segment_count);
}

} // namespace orv::platform::docs

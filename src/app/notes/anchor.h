#pragma once

#include "app/notes/records.h"

#include <optional>
#include <string_view>

namespace orv::app::notes {

// How a highlight was found in the text as it is now.
enum class Match {
    // At its old range, with its quote.
    Same,
    // Its quote, whole, elsewhere: the occurrence whose surrounding text best matches the saved
    // context, and of those the nearest to the old range.
    Moved,
    // A stretch close to the quote (a few characters differ: an editor fixed a typo or a word
    // inside it), chosen the same way.
    Corrected,
};

struct Anchored {
    engine::TextRange range;
    Match match = Match::Same;
};

// Where `highlight` lies in `current_plain_text`, or nothing when its text is gone (the highlight
// is then kept, as "texto alterado"). The range is on character boundaries. The close match costs
// about the text's length times the allowed number of differing bytes, a few hundred thousand
// steps for a lesson day of 20 KB; any thread.
std::optional<Anchored> anchor(const Highlight& highlight, std::string_view current_plain_text);

// How many bytes may differ for a quote of `quote_bytes` to match a stretch of text: about one in
// five (an accent added to a letter counts two), at most 16; none for a quote under 6 bytes,
// where one change makes another word.
std::size_t allowed_differences(std::size_t quote_bytes);

} // namespace orv::app::notes

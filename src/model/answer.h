// Extraction of the structured answer from a model's reply.
#pragma once

#include <string_view>

#include "common/json.h"

namespace kestrova::model {

// The members of the first JSON object in `text`, or the empty map.
//
// The body searched is the object of the leftmost fenced block, when there is
// one: three backticks, optionally "json" (lower case), Unicode white space,
// then the shortest "{...}" that is followed by white space and three
// backticks (a dot that also matches line breaks). Otherwise the body is the
// whole text. From the body's first "{" a depth count over every brace (those
// inside JSON strings too) finds the first balanced "}"; that span is parsed
// once. An object yields its members; anything else (no brace, no balanced
// span, a span that is not JSON or not valid UTF-8, a non-object) yields the
// empty map. "{}" yields the empty map too.
//
// The reply is untrusted and may be long: the work is linear in its length,
// whatever it holds. Pure; never throws for any input (short of memory).
json::Object parse_llm_json(std::string_view text);

}  // namespace kestrova::model

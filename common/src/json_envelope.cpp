#include "common/json.hpp"
#include "common/json_source.hpp"
#include "common/try.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace common::json {

// The outermost object is walked member by member, so that a repeated name is seen; every member's value is
// read as parse() reads it.
std::expected<boost::json::value, ReadError> parse_noting_repeats(std::string_view text, size_t max_depth,
                                                                  bool& names_once) {
    names_once = true;
    TextSource source(text, max_depth);
    TRY_ASSIGN(kind, source.peek());
    if (kind != Kind::object) return parse(text, {.max_depth = max_depth});
    TRY(source.enter_object());
    boost::json::object object;
    std::string name;
    for (;;) {
        TRY_ASSIGN(key, source.next_key());
        if (!key) break;
        name.assign(*key);  // the key's text lasts until the source's next call
        TRY_ASSIGN(member, source.take());
        if (auto* held = object.if_contains(name)) {
            names_once = false;
            *held = std::move(member);
        } else {
            object.emplace(name, std::move(member));
        }
    }
    TRY(source.finish());
    return boost::json::value(std::move(object));
}

}  // namespace common::json

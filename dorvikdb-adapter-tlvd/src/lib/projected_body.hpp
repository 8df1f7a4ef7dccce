// A listing's prefilter decided from a revision body's stored bytes: the members the filter names are read,
// every other value is stepped over unbuilt, and only a document that may pass is built in full.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <boost/json/monotonic_resource.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

// The filter's names as looked for in a body: most names are told apart by their first byte.
class BodyNames {
public:
    explicit BodyNames(const std::vector<std::string>& names);
    bool contains(std::string_view name) const;
    bool id = false;   // "_id" is named
    bool rev = false;  // "_rev" is named
    // "_attachments" is named: the listed document shows the revision's attachments under it, where it has any.
    bool attachments = false;

private:
    std::vector<std::string> names_;  // ascending, without "_id" and "_rev", which a body never shows
    std::bitset<256> first_bytes_;
    bool empty_ = false;  // "" is named
};

// The named top-level members of the document a revision shows, read from its stored bytes with every other
// value stepped over unbuilt: what a changes read gives a caller that reads only those members.
class BodyProjection {
public:
    explicit BodyProjection(std::vector<std::string> names);

    // The named members the document shown for `rev_data_bytes` (a RevDataRecord) has. None where this reading
    // cannot vouch for the answer: a name the document sets itself ("_id", "_deleted" and the like), a body
    // whose names are not strictly ascending or that is no object, and every record the full reading might
    // refuse. The caller then picks the members from the whole document, whose reading words any error.
    std::optional<boost::json::object> from_stored(std::string_view rev_data_bytes);
    // The named members of a whole document.
    boost::json::object pick(const boost::json::object& doc) const;

private:
    std::vector<std::string> names_;  // ascending, without repeats
    BodyNames body_names_;
    bool reads_body_ = true;  // no name starts with "_"
    std::string name_;        // the member name last read, its memory kept from row to row
};

class BodyPrefilter {
public:
    // `filter` must outlive this.
    explicit BodyPrefilter(const DocPrefilter& filter) : filter_(filter), names_(filter.members) {}
    BodyPrefilter(const BodyPrefilter&) = delete;
    BodyPrefilter& operator=(const BodyPrefilter&) = delete;

    // False only when the document shown for `rev_data_bytes` (a RevDataRecord of a revision that is not a
    // deletion) certainly fails the test. Whatever is uncertain answers true, to be decided on the built
    // document: a body whose names are not strictly ascending or that is no object, and every record the
    // full reading might refuse (so that its error is still reported).
    // Where most documents pass, reading them twice costs more than it saves: after a window of rows most of
    // which passed, the next rows pass untested, then a window is tested again.
    bool may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes);

    static constexpr uint32_t WINDOW = 64;
    static constexpr uint32_t PASSING_EIGHTHS = 5;  // more than 5/8 of a window passing rests the filter
    static constexpr uint32_t REST = 1024;

private:
    bool tested_may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes);

    const DocPrefilter& filter_;
    BodyNames names_;
    std::array<unsigned char, 2048> buffer_;  // holds the projection of an ordinary document
    boost::json::monotonic_resource memory_{buffer_.data(), buffer_.size()};
    std::string name_;      // the member name last read, its memory kept from row to row
    uint32_t tested_ = 0;   // rows tested in this window
    uint32_t passed_ = 0;   // of which passed
    uint32_t resting_ = 0;  // rows still to pass untested
};

}  // namespace dorvikdb

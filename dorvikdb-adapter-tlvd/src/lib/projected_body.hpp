// A listing's prefilter decided from a revision body's stored bytes: the members the filter names are read,
// every other value is stepped over unbuilt, and only a document that may pass is built in full.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <boost/json/monotonic_resource.hpp>

#include <array>
#include <string>
#include <string_view>

namespace dorvikdb {

class BodyPrefilter {
public:
    // `filter` must outlive this.
    explicit BodyPrefilter(const DocPrefilter& filter) : filter_(filter) {}
    BodyPrefilter(const BodyPrefilter&) = delete;
    BodyPrefilter& operator=(const BodyPrefilter&) = delete;

    // False only when the document shown for `rev_data_bytes` (a RevDataRecord of a revision that is not a
    // deletion) certainly fails the test. Whatever is uncertain answers true, to be decided on the built
    // document: a body whose names are not strictly ascending or that is no object, and every record the
    // full reading might refuse (so that its error is still reported).
    bool may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes);

private:
    const DocPrefilter& filter_;
    std::array<unsigned char, 2048> buffer_;  // holds the projection of an ordinary document
    boost::json::monotonic_resource memory_{buffer_.data(), buffer_.size()};
    std::string name_;  // the member name last read, its memory kept from row to row
};

}  // namespace dorvikdb

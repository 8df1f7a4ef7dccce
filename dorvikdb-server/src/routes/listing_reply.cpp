#include "routes/listing_reply.hpp"

#include <common/json.hpp>

#include <boost/json/value.hpp>

namespace dorvikdb::server {

namespace cj = common::json;

namespace {

// Members go out in ascending byte order of their names, as the sorted writer puts them.
void write_name(std::string& out, bool& first, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    cj::write_string(out, name);
    out.push_back(':');
}

void write_row(std::string& out, const AllDocsRow& row) {
    bool first = true;
    out.push_back('{');
    if (row.doc) {
        write_name(out, first, "doc");
        cj::write(out, *row.doc);
    }
    if (row.error) {
        write_name(out, first, "error");
        cj::write_string(out, *row.error);
    }
    if (row.id) {
        write_name(out, first, "id");
        cj::write_string(out, *row.id);
    }
    write_name(out, first, "key");
    cj::write_string(out, row.key);
    if (row.value) {
        write_name(out, first, "value");
        bool first_in_value = true;
        out.push_back('{');
        if (row.value->deleted) {
            write_name(out, first_in_value, "deleted");
            out.append(*row.value->deleted ? "true" : "false");
        }
        write_name(out, first_in_value, "rev");
        cj::write_string(out, row.value->rev);
        out.push_back('}');
    }
    out.push_back('}');
}

}  // namespace

std::string all_docs_reply_text(const AllDocsResponse& response) {
    std::string out;
    bool first = true;
    out.push_back('{');
    write_name(out, first, "offset");
    cj::write(out, boost::json::value(response.offset));
    write_name(out, first, "rows");
    out.push_back('[');
    for (std::size_t i = 0; i < response.rows.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_row(out, response.rows[i]);
    }
    out.push_back(']');
    write_name(out, first, "total_rows");
    cj::write(out, boost::json::value(response.total_rows));
    if (response.update_seq) {
        write_name(out, first, "update_seq");
        cj::write(out, response.update_seq->to_json());
    }
    out.push_back('}');
    return out;
}

}  // namespace dorvikdb::server

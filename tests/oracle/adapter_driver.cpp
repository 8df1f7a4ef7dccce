// Builds revision trees through the document adapter and reads them back, for the differential tests beside it.
// Usage: dorvikdb_oracle_adapter STORE_FILE < cases. Each stdin line is one document:
//   {"id":ID,"steps":[{"pos":P,"ids":[newest...oldest],"deleted":bool}...]}
// Step k of every document goes into the k-th replicated bulk write. Then one line per document, in input order:
//   {"id","writes":[ok|error text...],"changes":[leaf revs],"deleted","conflicts",
//    "get":{"rev","conflicts"}|{"error"},"leaves":[{"rev","deleted","ids"}|{"rev","error"}]}
#include "dorvikdb/adapter_tlvd/adapter.hpp"

#include <common/testing/coroutines.hpp>

#include <common/json.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace json = boost::json;
using namespace dorvikdb;

namespace {

using common::testing::run;

// One input line and its outcome. The entry at index k in writes is the answer to step k, because
// each round adds one entry to every case that took part.
struct Case {
    std::string id;
    std::vector<json::object> steps;
    json::array writes;
};

// A replicated revision: its own rev, its `_revisions` history and a body that tells the writes apart.
Document replicated(const std::string& id, const json::object& step, std::size_t index) {
    // The first of ids is the revision itself and the rest are its ancestors, each one generation
    // lower. With pos 3 and ids c, b, a the document is revision 3 with hash c, descending from
    // 2-b and 1-a. The list must not be empty, since its first element is needed for the rev.
    const auto pos = step.at("pos").to_number<std::uint64_t>();
    const auto& ids = step.at("ids").get_array();
    Document doc;
    doc.id = id;
    doc.rev = Revision{pos, std::string(ids.at(0).get_string())};
    doc.deleted = step.at("deleted").get_bool();
    doc.body = json::object{{"_revisions", json::object{{"start", pos}, {"ids", ids}}}, {"step", index}};
    return doc;
}

json::array texts(const std::vector<std::string>& items) {
    json::array out;
    for (const auto& item : items) out.emplace_back(item);
    return out;
}

// Nothing is returned when the member is missing or is no array, which differs from an empty list.
// read_winner treats both as no conflicts.
std::optional<std::vector<std::string>> string_list(const json::object& body, std::string_view key) {
    const auto* member = body.if_contains(key);
    if (!member || !member->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : member->get_array()) out.emplace_back(item.get_string());
    return out;
}

json::value read_leaf(TlvdAdapter& db, const std::string& id, const std::string& rev) {
    auto doc = run(db.get(id, GetOptions{.rev = rev, .revs = true}));
    // A failed read becomes part of the output and does not end the run, so the comparison covers
    // errors as well.
    if (!doc) return json::object{{"rev", rev}, {"error", doc.error().message()}};
    const auto& body = doc->body.get_object();
    json::array ids;
    if (const auto* revisions = body.if_contains("_revisions")) ids = revisions->at("ids").get_array();
    return json::object{{"rev", rev}, {"deleted", doc->deleted}, {"ids", std::move(ids)}};
}

// Asks without naming a revision, so the store picks the winner itself; read_leaf names the one it
// wants.
json::value read_winner(TlvdAdapter& db, const std::string& id) {
    auto doc = run(db.get(id, GetOptions{.conflicts = true}));
    if (!doc) return json::object{{"error", doc.error().message()}};
    auto conflicts = string_list(doc->body.get_object(), "_conflicts").value_or(std::vector<std::string>{});
    return json::object{{"rev", doc->rev ? doc->rev->to_string() : ""}, {"conflicts", texts(conflicts)}};
}

// All input is read before the store is opened, because a batch spans documents and needs every
// case at hand. Status 2 covers unreadable input and failures of the store as a whole; a single
// refused write or read goes into the output instead.
int drive(const std::filesystem::path& file) {
    std::vector<Case> cases;
    std::string line;
    common::json::ReadOptions options;
    // A well-formed case nests four deep: the object, steps, one step and its ids.
    options.max_depth = 16;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        auto parsed = common::json::parse(line, options);
        if (!parsed || !parsed->is_object()) {
            std::cerr << "dorvikdb_oracle_adapter: unreadable case: " << line << '\n';
            return 2;
        }
        Case c;
        c.id = std::string(parsed->at("id").get_string());
        for (const auto& step : parsed->at("steps").get_array()) c.steps.push_back(step.get_object());
        cases.push_back(std::move(c));
    }

    auto opened = TlvdAdapter::open_with(file, "oracle", OpenOptions{.inline_bodies = true});
    if (!opened) {
        std::cerr << "dorvikdb_oracle_adapter: cannot open " << file << ": " << opened.error().message() << '\n';
        return 2;
    }
    TlvdAdapter& db = *opened;

    // One batch per step index, so that a batch names each document at most once.
    for (std::size_t round = 0;; ++round) {
        std::vector<Document> batch;
        // Holds the case behind each batch entry at the same index. The pointers stay valid
        // because cases no longer grows. With three steps in A and one in B, round 0 sends both,
        // rounds 1 and 2 send A alone, and round 3 finds an empty batch and ends the loop.
        std::vector<Case*> owners;
        for (auto& c : cases) {
            if (round >= c.steps.size()) continue;
            batch.push_back(replicated(c.id, c.steps[round], round));
            owners.push_back(&c);
        }
        if (batch.empty()) break;
        // Named: g++ 12 ends brace-initialised coroutine arguments too early.
        const BulkDocsOptions replicated_writes{.new_edits = false};
        // With new_edits off the store keeps the given revisions and histories and does not
        // generate its own, so trees with branches can be built.
        auto results = run(db.bulk_docs(std::move(batch), replicated_writes));
        // Results are matched to owners by index alone, so a different count would credit answers
        // to the wrong documents.
        if (!results || results->size() != owners.size()) {
            std::cerr << "dorvikdb_oracle_adapter: bulk_docs failed: "
                      << (results ? "wrong number of results" : results.error().message()) << '\n';
            return 2;
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            const auto& result = (*results)[i];
            // A refused write is noted as "name: reason" and later rounds still run.
            owners[i]->writes.emplace_back(result.ok ? json::value("ok")
                                                     : json::value(std::string(result.error_name().value_or("")) +
                                                                   ": " + result.reason.value_or("")));
        }
    }

    auto feed = run(db.changes(ChangesQuery{.conflicts = true, .all_leaves = true}));
    if (!feed) {
        std::cerr << "dorvikdb_oracle_adapter: changes failed: " << feed.error().message() << '\n';
        return 2;
    }
    // The map points into feed->results, so feed must stay alive and unchanged until the last case
    // is printed.
    std::map<std::string, const ChangeRow*> rows;
    for (const auto& row : feed->results) rows.emplace(row.id, &row);

    for (const auto& c : cases) {
        json::object out{{"id", c.id}, {"writes", c.writes}};
        const auto found = rows.find(c.id);
        json::array leaves;
        // A document without a row in the feed gets no changes, deleted or conflicts member at
        // all, and its leaves stay empty. The read of the winner below still runs for it.
        if (found != rows.end()) {
            const ChangeRow& row = *found->second;
            json::array changes;
            for (const auto& change : row.changes) {
                changes.emplace_back(change.rev);
                // Each leaf the feed names is read back on its own, so leaves follows the order of
                // changes.
                leaves.push_back(read_leaf(db, c.id, change.rev));
            }
            out["changes"] = std::move(changes);
            out["deleted"] = row.deleted;
            out["conflicts"] = texts(row.conflicts.value_or(std::vector<std::string>{}));
        }
        out["get"] = read_winner(db, c.id);
        out["leaves"] = std::move(leaves);
        std::cout << common::json::to_string(out) << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dorvikdb_oracle_adapter STORE_FILE < cases\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    return drive(argv[1]);
}

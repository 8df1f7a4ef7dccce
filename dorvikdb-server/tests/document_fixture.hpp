// Documents for the single-document route tests: written through the routes, or as replicated revisions
// through the adapter to give a document conflicts and deleted leaves.
#pragma once

#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::server::testing {

using dorvikdb::testing::run;

// 32-digit hashes of replicated revisions.
inline std::string hash(char digit) { return std::string(32, digit); }
inline std::string rev(int generation, char digit) { return std::to_string(generation) + "-" + hash(digit); }

// Every request acts as `user`, as when a layer in front (the hub's) has placed the caller.
inline void act_as(TestApp& t, UserCtx user) {
    t.app->add_outer_layer([user](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        context.user = user;
        co_return co_await next(request, context);
    });
}
inline const UserCtx LAN_USER{"satellite", {"tezgaro:lan"}};

// PUT through the route; the new revision.
inline std::string put_doc(const TestApp& t, std::string_view id, std::string body) {
    const Reply reply = t.call("PUT", "/alldata/" + std::string(id), std::move(body));
    EXPECT_EQ(reply.status, 201) << reply.body;
    return std::string(body_of(reply).at("rev").as_string());
}

// Writes a replicated revision as sent (with `_rev` and `_revisions`).
inline void replicate(const TestApp& t, std::string_view json) {
    auto doc = Document::from_json(boost::json::parse(json));
    ASSERT_TRUE(doc) << doc.error().message();
    std::vector<Document> docs{std::move(*doc)};
    const auto results = run(t.adapter->bulk_docs(std::move(docs), BulkDocsOptions{.new_edits = false}));
    ASSERT_TRUE(results) << results.error().message();
}

// "c": 1-a below three leaves, 2-b and 2-c alive, 2-d deleted; 2-c wins.
inline void write_conflicted(const TestApp& t) {
    for (char leaf : {'b', 'c', 'd'}) {
        const std::string deleted = leaf == 'd' ? R"("_deleted":true,)" : "";
        replicate(t,
                  R"({"_id":"c",)" + deleted + R"("_rev":")" + rev(2, leaf) + R"(","_revisions":{"start":2,"ids":[")" +
                      hash(leaf) + R"(",")" + hash('a') + R"("]},"leaf":")" + std::string(1, leaf) + R"("})");
    }
}

// An attachment through the adapter; the document's new revision.
inline std::string put_attachment(const TestApp& t, std::string_view id, std::string_view name, std::string_view rev,
                                  std::string data, std::string_view type) {
    const auto written = run(t.adapter->put_attachment(id, name, rev, std::move(data), type));
    EXPECT_TRUE(written) << written.error().message();
    return written ? written->rev.value_or("") : "";
}

}  // namespace dorvikdb::server::testing

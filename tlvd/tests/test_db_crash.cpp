// Crash recovery of the whole store: a workload of growth, overwrites, deletes, a pinned reader,
// a table deletion and the close is cut at every mutating file call; every way the unsynced
// writes may have landed must reopen to the last acknowledged commit or the one in flight (checking only the
// pages that commit wrote), verify, and take a further commit that survives a clean reopen.
#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>
#include <tlvd/testing/crash_sim.hpp>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tlvd {
namespace db_crash_test {

using testing::CrashMode;
using testing::CrashSimulator;
using testing::MemBackend;

using Content = std::map<std::string, std::map<std::string, std::string>>;

struct Op {
    std::string table;
    std::string key;
    std::optional<std::string> value;  // none: remove
    bool drop_table = false;
};

constexpr int NUM_COMMITS = 10;
constexpr int READER_FROM = 3;
constexpr int READER_UNTIL = 7;

std::string value_for(int commit, int i) {
    const size_t len = 20 + static_cast<size_t>((i * 37 + commit * 11) % 700);
    return std::string(len, static_cast<char>('a' + (i + commit) % 26));
}

std::vector<Op> ops_of(int c) {
    std::vector<Op> ops;
    auto key = [](int i) { return "k" + std::to_string(1000 + i); };
    if (c < 4) {
        for (int i = c * 50; i < c * 50 + 50; ++i) ops.push_back({"t", key(i), value_for(c, i)});
        for (int i = 0; i < 10; ++i) ops.push_back({"t2", key(c * 10 + i), value_for(c, i)});
    } else if (c < 6) {
        for (int i = 0; i < 200; i += 3) ops.push_back({"t", key(i), value_for(c, i)});
    } else if (c < 8) {
        for (int i = (c - 6) * 90; i < (c - 6) * 90 + 90; ++i) ops.push_back({"t", key(i), std::nullopt});
    } else if (c == 8) {
        ops.push_back({"t2", "", std::nullopt, true});
        ops.push_back({"t", key(500), "late"});
    } else {
        for (int i = 180; i < 200; ++i) ops.push_back({"t", key(i), std::nullopt});
        ops.push_back({"t3", "only", "entry"});
    }
    return ops;
}

std::vector<Content> expected_states() {
    std::vector<Content> states{Content{}};
    for (int c = 0; c < NUM_COMMITS; ++c) {
        Content next = states.back();
        for (const Op& op : ops_of(c)) {
            if (op.drop_table) {
                next.erase(op.table);
            } else if (op.value) {
                next[op.table][op.key] = *op.value;
            } else {
                next[op.table].erase(op.key);
            }
        }
        states.push_back(std::move(next));
    }
    return states;
}

// The file format new stores are written in; both are swept.
bool g_format_v3 = false;

KvDatabaseBuilder options() {
    KvDatabaseBuilder b;
    b.set_new_file_format_v3(g_format_v3);
    b.set_cache_size(1 << 20);   // a small write buffer: pages are written out before the commit
    b.set_region_size(1 << 18);  // small regions: the workload grows and shrinks across several
    return b;
}

// Empty on success, else the text of the first error.
std::string apply_commit(const KvDatabase& db, int c) {
    auto w = db.begin_write();
    if (!w) return w.error().to_string();
    std::map<std::string, Table> open;
    for (const Op& op : ops_of(c)) {
        if (op.drop_table) {
            open.erase(op.table);
            if (auto d = w->delete_table(op.table); !d) return d.error().to_string();
            continue;
        }
        auto it = open.find(op.table);
        if (it == open.end()) {
            auto t = w->open_table_str(op.table);
            if (!t) return t.error().to_string();
            it = open.emplace(op.table, std::move(*t)).first;
        }
        auto r = op.value ? it->second.insert(op.key, *op.value) : it->second.remove(op.key);
        if (!r) return r.error().to_string();
    }
    open.clear();
    auto committed = w->commit();
    return committed ? std::string() : committed.error().to_string();
}

struct Outcome {
    int acked = 0;        // commits that returned success
    bool opened = false;  // the open returned a handle
    std::optional<std::string> first_error;
    std::optional<std::string> later_begin_write;  // what begin_write said after the failure
};

// Runs the workload and closes the store.
Outcome run_workload(std::unique_ptr<StoreBackend> backend) {
    Outcome out;
    auto db = KvDatabase::open_with_backend(std::move(backend), true, options());
    if (!db) {
        out.first_error = db.error().to_string();
        return out;
    }
    out.opened = true;
    std::optional<ReadTransaction> reader;
    for (int c = 0; c < NUM_COMMITS; ++c) {
        if (c == READER_FROM) {
            auto r = db->begin_read();
            if (!r) {
                out.first_error = r.error().to_string();
                break;
            }
            reader.emplace(std::move(*r));
        }
        if (c == READER_UNTIL) reader.reset();
        if (auto e = apply_commit(*db, c); !e.empty()) {
            out.first_error = e;
            break;
        }
        out.acked = c + 1;
    }
    if (out.first_error) {
        auto again = db->begin_write();
        out.later_begin_write = again ? "<started>" : again.error().to_string();
    }
    return out;
}

StorageResult<Content> read_all(const KvDatabase& db) {
    auto r = db.begin_read();
    if (!r) return std::unexpected(r.error().into_storage());
    auto names = r->list_tables();
    if (!names) return std::unexpected(names.error());
    Content out;
    for (const auto& name : *names) {
        auto t = r->open_table_str(name);
        if (!t) return std::unexpected(t.error().storage());
        auto range = t->iter();
        if (!range) return std::unexpected(range.error());
        auto& rows = out[name];
        while (true) {
            auto item = range->next();
            if (!item) return std::unexpected(item.error());
            if (!*item) break;
            rows[std::string(*(*item)->key.value_str())] = std::string(*(*item)->value.value_str());
        }
    }
    // Tables that exist but are empty compare equal to absent ones in the model.
    std::erase_if(out, [](const auto& kv) { return kv.second.empty(); });
    return out;
}

Content normalised(Content c) {
    std::erase_if(c, [](const auto& kv) { return kv.second.empty(); });
    return c;
}

// Reopens a crash image and checks it; returns a failure description or empty.
std::string check_image(std::vector<uint8_t> image, int acked, bool opened, const std::vector<Content>& states) {
    auto file = std::make_shared<testing::MemFile>();
    file->data = std::move(image);
    Content expected_after;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), true, options());
        if (!db) {
            if (!opened) return {};  // the store was never created
            return "reopen failed: " + db.error().to_string();
        }
        // Every commit lists the pages it wrote and logs the pages it added to and dropped from the user tables
        // after a saved state of them, so once one is acknowledged no crash checks every page or walks the user
        // tables; verify then holds the rebuilt allocators against a walk of every page.
        const RecoveryRoad road = db->recovery_road();
        if (acked > 0 && road == RecoveryRoad::FullWalk) return "recovered by checking every page";
        if (acked > 0 && road == RecoveryRoad::WrittenPages) return "recovered by walking the user tables";
        auto content = read_all(*db);
        if (!content) return "read failed: " + content.error().to_string();
        const Content at_ack = normalised(states[static_cast<size_t>(acked)]);
        const Content in_flight = normalised(states[static_cast<size_t>(std::min(acked + 1, NUM_COMMITS))]);
        if (*content != at_ack && *content != in_flight) return "content matches neither allowed state";
        auto ok = db->verify();
        if (!ok || !*ok) return "verify failed after reopen";
        auto w = db->begin_write();
        if (!w) return "follow-up begin_write failed";
        {
            auto t = w->open_table_str("after");
            if (!t || !t->insert("x", "y")) return "follow-up insert failed";
        }
        if (!w->commit()) return "follow-up commit failed";
        expected_after = *content;
        expected_after["after"]["x"] = "y";
    }
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(file), false, options());
    if (!db) return "clean reopen failed: " + db.error().to_string();
    auto content = read_all(*db);
    if (!content || *content != expected_after) return "follow-up commit lost";
    auto ok = db->verify();
    if (!ok || !*ok) return "verify failed after follow-up";
    return {};
}

class DbCrash : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { g_format_v3 = GetParam(); }
    void TearDown() override { g_format_v3 = false; }
};

TEST_P(DbCrash, EveryCutPointReopensToAnAllowedState) {
    const auto states = expected_states();
    uint64_t total = 0;
    {
        auto sim = CrashSimulator::create();
        const Outcome out = run_workload(sim->backend());
        ASSERT_EQ(out.acked, NUM_COMMITS);
        total = sim->mutating_calls();
        EXPECT_EQ(check_image(sim->durable_image(), out.acked, out.opened, states), "");
    }
    ASSERT_GT(total, 20u);
    const CrashMode modes[] = {CrashMode::DropUnsynced, CrashMode::KeepUnsynced, CrashMode::RandomSubset,
                               CrashMode::Reorder,      CrashMode::Tear512,      CrashMode::Tear1};
    int failures = 0;
    for (uint64_t cut = 1; cut <= total && failures < 5; ++cut) {
        auto sim = CrashSimulator::create();
        sim->cut_at(cut);
        const Outcome out = run_workload(sim->backend());
        for (CrashMode mode : modes) {
            const std::string problem = check_image(sim->crash_image(mode, cut), out.acked, out.opened, states);
            if (!problem.empty()) {
                ADD_FAILURE() << "cut " << cut << " of " << total << ", " << testing::to_string(mode) << ", acked "
                              << out.acked << ": " << problem;
                ++failures;
            }
        }
    }
}

// The k-th write, sync or length change fails, for every k the workload makes: the failure
// surfaces as the I/O error itself, the handle then refuses writes with the sticky error, and
// the file reopens to an allowed state.
using DbFault = DbCrash;

TEST_P(DbFault, EveryFailedCallSurfacesAndLeavesAnAllowedFile) {
    using testing::CallKind;
    using testing::FaultBackend;
    using testing::FaultPlan;
    const auto states = expected_states();
    const std::string io_text = StorageError::io(IoError::from_errno(EIO)).to_string();
    const std::string sticky = StorageError::previous_io().to_string();
    for (CallKind kind : {CallKind::Write, CallKind::Sync, CallKind::SetLen}) {
        uint64_t calls = 0;
        {
            auto plan = std::make_shared<FaultPlan>();
            auto file = std::make_shared<testing::MemFile>();
            const Outcome out = run_workload(std::make_unique<FaultBackend>(std::make_unique<MemBackend>(file), plan));
            ASSERT_EQ(out.acked, NUM_COMMITS);
            calls = plan->calls(kind);
        }
        ASSERT_GT(calls, 0u);
        int failures = 0;
        for (uint64_t k = 1; k <= calls && failures < 5; ++k) {
            auto plan = std::make_shared<FaultPlan>();
            plan->fail_nth(kind, k, EIO);
            auto file = std::make_shared<testing::MemFile>();
            const Outcome out = run_workload(std::make_unique<FaultBackend>(std::make_unique<MemBackend>(file), plan));
            std::string problem;
            if (out.first_error) {
                if (*out.first_error != io_text)
                    problem = "surfaced " + *out.first_error;
                else if (out.later_begin_write && *out.later_begin_write != sticky)
                    problem = "later begin_write gave " + *out.later_begin_write;
            } else if (out.acked != NUM_COMMITS) {
                problem = "workload stopped without an error";
            }
            if (problem.empty()) problem = check_image(file->snapshot(), out.acked, out.opened, states);
            if (!problem.empty()) {
                ADD_FAILURE() << "call " << static_cast<int>(kind) << " #" << k << " of " << calls << ", acked "
                              << out.acked << ": " << problem;
                ++failures;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DbCrash, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "format3" : "format2"; });
INSTANTIATE_TEST_SUITE_P(Formats, DbFault, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "format3" : "format2"; });

}  // namespace db_crash_test
}  // namespace tlvd

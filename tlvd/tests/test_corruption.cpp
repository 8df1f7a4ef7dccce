// Damaged store files, opened and read back through the public API. A damaged file may be refused
// (and then it is left exactly as it was) or give a corruption error when the damaged part is
// read; it never answers a wrong byte or a key that was never written. One table row per field
// damaged, then a few hundred copies of a real multi-table store damaged at random.
#include "tree_store/btree_base.hpp"
#include "tree_store/page_store/header.hpp"
#include "tree_store/page_store/header_format.hpp"
#include "tree_store/page_store/page_manager.hpp"
#include "tree_store/table_tree.hpp"
#include "multimap_table.hpp"

#include <tlvd/db.hpp>
#include <tlvd/testing/backends.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tlvd {
namespace corruption_test {

namespace hdr = header_format;
using hdr::SlotRoot;
using testing::MemBackend;
using testing::MemFile;

using Bytes = std::vector<uint8_t>;
// Assembles the first eight bytes in little-endian order, the inverse of key_bytes() for u64 keys:
// {1, 2, 0, 0, 0, 0, 0, 0} gives 1 + 2 * 256 = 513. The key must hold at least eight bytes, since
// nothing here checks its size.
uint64_t u64_of(const Bytes& key) {
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t{key[i]} << (8 * i);
    return n;
}

// Keys in the order of their table: text byte by byte, u64 numerically.
struct KeyOrder {
    // Little-endian bytes do not sort like their numbers: 256 is 00 01 ... and would come before
    // 1, which is 01 00 .... A default-constructed KeyOrder compares as text, so a model of a u64
    // table has to be given its comparator explicitly.
    bool numeric = false;
    bool operator()(const Bytes& a, const Bytes& b) const {
        if (numeric) return u64_of(a) < u64_of(b);
        // Character traits for char compare as unsigned char, so bytes from 0x80 up sort after
        // ASCII, whether or not plain char is signed.
        return std::string_view(reinterpret_cast<const char*>(a.data()), a.size()) <
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    }
};
using TableContent = std::map<Bytes, Bytes, KeyOrder>;
using Content = std::map<std::string, TableContent>;

// All offset arithmetic below uses this value, so it has to equal the page size the fixture store
// gets from options(), which sets none itself.
constexpr uint32_t PAGE = 4096;

struct TableSpec {
    const char* name;
    KeyType key;
};
// The position in this array is also the table number that the fixture feeds into entry counts and
// values. "orders" must stay a table of text keys: the leaf and branch rows compute offsets from
// that layout.
constexpr TableSpec TABLES[] = {
    {"orders", KeyType::Str}, {"items", KeyType::U64}, {"notes", KeyType::Str}, {"log", KeyType::U64}};

TableSchema schema_of(KeyType k) { return k == KeyType::Str ? TableSchema::str_bytes() : TableSchema::u64_bytes(); }

// For text keys, multiplying by 7919 modulo the prime 100003 scatters consecutive n over the key
// space while keeping keys distinct for n below 100003. For example, 1 gives "key-7919" and 13
// gives 102947 - 100003, so "key-2944".
Bytes key_bytes(KeyType k, uint64_t n) {
    if (k == KeyType::U64) {
        Bytes b(8);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
        return b;
    }
    const std::string s = "key-" + std::to_string(n * 7919 % 100003);
    return Bytes(s.begin(), s.end());
}

Bytes value_bytes(uint64_t n, int commit, size_t table) {
    // Mostly small values, a few of several kilobytes so that some entries span pages.
    const size_t len = n % 211 == 0 ? 3000 + n % 2000 : 10 + (n * 31 + commit * 17 + table * 5) % 150;
    Bytes v(len);
    // The commit number shifts every letter, so a stale value of the same key from another of the
    // six commits differs from the first byte on. With n = 1, commit 0 and table 0 the value is 41
    // bytes of alternating 'b' and 'o'.
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>('a' + (n + i * 13 + commit + table) % 26);
    return v;
}

// The text variant passes a view into the key's bytes, so the vector has to outlive the call that
// uses the result. A temporary vector is enough when both stand in the same full expression, as in
// the lookup of an absent key in read_back().
Key key_arg(KeyType k, const Bytes& key) {
    if (k == KeyType::U64) return Key(u64_of(key));
    return Key(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

KvDatabaseBuilder options() {
    KvDatabaseBuilder b;
    b.set_cache_size(16 << 20);
    return b;
}

// A store of four tables and about four thousand entries written in six commits (inserts, overwrites,
// removals), closed cleanly. Built once: every test damages copies of it.
struct Fixture {
    Bytes file;
    Content content;
};

// Builds the store and its model side by side, applying each insert and removal to both, so that
// content is exactly what the last commit should hold. The static local runs this once; callers
// must copy file before damaging it.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        auto mem = std::make_shared<MemFile>();
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), true, options());
        EXPECT_TRUE(db);
        for (int c = 0; c < 6; ++c) {
            auto w = db->begin_write();
            EXPECT_TRUE(w);
            for (size_t t = 0; t < std::size(TABLES); ++t) {
                auto table = w->open_table(TABLES[t].name, schema_of(TABLES[t].key));
                EXPECT_TRUE(table);
                // The entry is created in the first commit and found again in later ones, so the
                // model accumulates over all commits. The comparator is used only on that first
                // creation.
                TableContent& model =
                    out.content.try_emplace(TABLES[t].name, KeyOrder{TABLES[t].key == KeyType::U64}).first->second;
                // The tables get 800, 1100, 1400 and 1700 keys before removals. The count has to
                // stay well below 999999, the n that read_back() uses for a key that was never
                // written.
                const uint64_t count = 800 + 300 * t;
                for (uint64_t n = 0; n < count; ++n) {
                    const Bytes key = key_bytes(TABLES[t].key, n);
                    // Commits 3, 4 and 5 hit three different remainders modulo 5, so a key is
                    // removed at most once and is present when that happens. It may return later:
                    // in table 0, n = 2 is removed in commit 3 and inserted again in commit 4,
                    // where (2 + 4) % 3 is 0.
                    if (c >= 3 && (n + c + t) % 5 == 0) {
                        EXPECT_TRUE(table->remove(key_arg(TABLES[t].key, key)));
                        model.erase(key);
                    } else if (c == 0 || (n + c) % 3 == 0) {
                        const Bytes v = value_bytes(n, c, t);
                        EXPECT_TRUE(table->insert(key_arg(TABLES[t].key, key), v));
                        model[key] = v;
                    }
                }
            }
            EXPECT_TRUE(w->commit());
        }
        // The image must be taken after the close. The rows start from a cleanly closed file, and
        // the one that sets the recovery flag would change nothing if the flag were still set
        // here.
        db->close();
        out.file = mem->snapshot();
        return out;
    }();
    return f;
}

// Where the trees of the store lie in its file.
struct PageLocation {
    uint64_t offset = 0;
    uint64_t len = 0;
    uint8_t type = 0;
};

struct FileMap {
    PageLocation user_directory_root;
    PageLocation system_directory_root;
    std::vector<PageLocation> table_pages;  // every page of table "orders"
    std::vector<PageLocation> in_use;       // every page of every tree of the primary slot
    // Only a starting value; file_map() replaces it with the layout of the opened store before
    // anyone uses it.
    FileLayout layout = FileLayout::calculate(PAGE, 1 << 20, PAGE);

    // Returns the first match in visiting order, as a reference into this map. The fallback after
    // a failure needs table_pages to be non-empty.
    const PageLocation& first_of_type(uint8_t type) const {
        for (const auto& p : table_pages)
            if (p.type == type) return p;
        ADD_FAILURE() << "no page of type " << int{type};
        return table_pages.front();
    }
    // A data page that no tree of the last commit uses.
    uint64_t unused_page_offset() const {
        // Skips the file's first page and the first region's header pages. With one region header
        // page the search would start at 4096 + 4096 = 8192.
        const uint64_t data = PAGE + uint64_t{layout.header_pages()} * PAGE;
        for (uint64_t off = data; off + PAGE <= layout.len(); off += PAGE) {
            // Pages can be longer than PAGE, so each candidate is tested against the whole
            // half-open range of a used page, not just against its start.
            const bool used = std::any_of(in_use.begin(), in_use.end(), [&](const PageLocation& p) {
                return off >= p.offset && off < p.offset + p.len;
            });
            if (!used) return off;
        }
        ADD_FAILURE() << "no unused page";
        return data;
    }
};

// Opens the undamaged image at the page-store level and walks every tree from its root, so that
// the rows can aim at real pages instead of fixed offsets. Computed once, since the fixture does
// not change.
const FileMap& file_map() {
    static const FileMap m = [] {
        FileMap out;
        PageStoreOptions o;
        auto store = PageStore::open(std::make_unique<MemBackend>(fixture().file), o);
        EXPECT_TRUE(store) << store.error().to_string();
        auto& mem = *store;
        out.layout = mem->layout();
        const uint64_t region_bytes = out.layout.full_region_layout().len();
        const uint64_t header_bytes = uint64_t{out.layout.header_pages()} * PAGE;
        // Turns a page number into a file range using the region length and header size of this
        // store, then reads the page to learn its type byte.
        auto locate = [&](PageNumber p) {
            auto [offset, len] = p.byte_range(PAGE, region_bytes, header_bytes);
            auto page = mem->get_page(p);
            EXPECT_TRUE(page);
            return PageLocation{offset, len, page->memory()[0]};
        };
        // Records every page of one tree in in_use and, when a second list is given, there too.
        // The widths must match the tree's entries, with nullopt for variable-sized keys or
        // values, because the walk has to parse branches to find their children.
        auto collect = [&](PageNumber root, Width kw, Width vw, std::vector<PageLocation>* also) {
            EXPECT_TRUE(visit_tree_pages(root, kw, vw, mem, [&](PageNumber p) -> StorageResult<void> {
                out.in_use.push_back(locate(p));
                if (also) also->push_back(out.in_use.back());
                return {};
            }));
        };
        out.user_directory_root = locate(mem->get_data_root()->root);
        out.system_directory_root = locate(mem->get_system_root()->root);
        // The directories are trees themselves, so their own pages are collected first and then
        // those of each table they list, for user and system tables alike.
        for (const auto& dir_root : {mem->get_data_root(), mem->get_system_root()}) {
            collect(dir_root->root, std::nullopt, std::nullopt, nullptr);
            auto view = TableDirectoryView::make(dir_root, ReadSource::Latest, nullptr, mem);
            EXPECT_TRUE(view);
            auto names = view->list_by_kind(TableType::Normal);
            EXPECT_TRUE(names);
            for (const auto& name : *names) {
                auto def = view->get_table(name, TableType::Normal);
                EXPECT_TRUE(def && *def);
                // A table without a root has no pages to visit.
                if (!(*def)->table_root) continue;
                collect((*def)->table_root->root, (*def)->fixed_key_size, (*def)->fixed_value_size,
                        name == "orders" ? &out.table_pages : nullptr);
            }
        }
        // The freed tree hangs off its own root rather than a directory. Without this step its
        // pages would look free, and unused_page_offset() could pick one of them.
        if (auto freed = mem->get_freed_root()) collect(freed->root, 16u, std::nullopt, nullptr);
        return out;
    }();
    return m;
}

// How far a damaged store got: the open failed, it opened but some read failed, or every read
// succeeded. Wrong answers are reported separately, so Intact alone does not mean that the content
// matched.
enum class Outcome { Refused, ReadError, Intact };

const char* name_of(Outcome o) {
    switch (o) {
        case Outcome::Refused:
            return "refused";
        case Outcome::ReadError:
            return "read error";
        case Outcome::Intact:
            return "intact";
    }
    return "?";
}

// Reads every table completely and checks every answer against the model: any error ends the
// read of that table (it is the right answer for damage), but nothing read may be wrong.
// Returns whether some read failed.
bool read_back(const KvDatabase& db, const Content& content, std::string& wrong) {
    auto r = db.begin_read();
    if (!r) return true;
    bool failed = false;
    for (const auto& spec : TABLES) {
        const TableContent& model = content.at(spec.name);
        auto table = r->open_table(spec.name, schema_of(spec.key));
        if (!table) {
            // Every table in TABLES was committed, so only a storage error is an acceptable reason
            // for not opening one. Any other kind, such as an unknown table, would deny data that
            // exists.
            if (table.error().kind() != TableError::Kind::Storage) wrong += std::string(spec.name) + " missing; ";
            failed = true;
            continue;
        }
        if (table->len() != model.size()) {
            // The length comes from the directory entry; a damaged one is a wrong answer too.
            wrong += std::string(spec.name) + " length " + std::to_string(table->len()) + "; ";
        }
        auto range = table->iter();
        if (!range) {
            failed = true;
            continue;
        }
        // Walks the model in step with the scan. This works only because KeyOrder sorts the model
        // the way the table sorts its keys.
        auto expected = model.begin();
        while (true) {
            auto item = range->next();
            if (!item) {
                failed = true;
                break;
            }
            // A successful but empty item marks the end of the scan. Ending before the model does
            // is a silent loss of entries, unlike an error, which is allowed.
            if (!*item) {
                if (expected != model.end()) wrong += std::string(spec.name) + " ends early; ";
                break;
            }
            const Bytes key = (*item)->key.to_vector();
            // If the model holds a, b, c and the scan gives a, c, then b was expected and c is
            // known, so a key was skipped; an unknown x is a phantom. After a mismatch the two
            // walks no longer line up, so the scan stops.
            if (expected == model.end() || key != expected->first) {
                wrong += std::string(spec.name) + (model.contains(key) ? " skipped a key; " : " phantom key; ");
                break;
            }
            if ((*item)->value.to_vector() != expected->second) {
                wrong += std::string(spec.name) + " wrong value; ";
                break;
            }
            ++expected;
        }
        // Point lookups descend from the root for each key, so they are checked even when the scan
        // above stopped at an error. Every eleventh entry is tried: positions 0, 11, 22 and so on.
        size_t i = 0;
        for (const auto& [key, value] : model) {
            if (i++ % 11 != 0) continue;
            auto got = table->get(key_arg(spec.key, key));
            if (!got) {
                failed = true;
                break;
            }
            // The key was written, so "not found" is as wrong as a different value; only an error
            // would be acceptable.
            if (!*got || (*got)->to_vector() != value) {
                wrong += std::string(spec.name) + " get answered wrong; ";
                break;
            }
        }
        // Looks up a key the fixture never wrote: 999999 for u64 tables, and "key-54520" for text
        // tables, which no n below the table sizes produces.
        auto absent = table->get(key_arg(spec.key, key_bytes(spec.key, 999999)));
        if (!absent) {
            failed = true;
        } else if (*absent) {
            wrong += std::string(spec.name) + " phantom get; ";
        }
    }
    return failed;
}

struct RunResult {
    Outcome outcome = Outcome::Intact;
    std::string error;  // of the refused open
    std::string wrong;  // wrong answers; empty when there were none
    Bytes after;        // the file once the store is closed again
};

// Opens a private copy of the damaged bytes, reads everything back and reports the result. The
// test keeps its own handle on the memory file, so the bytes can still be inspected after the
// database is gone.
RunResult run(const Bytes& damaged) {
    RunResult out;
    auto mem = std::make_shared<MemFile>();
    mem->data = damaged;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
        if (!db) {
            out.outcome = Outcome::Refused;
            out.error = db.error().to_string();
            // Compared before anything else touches the file, so a difference can only come from
            // the open itself.
            if (mem->snapshot() != damaged) out.wrong += "the refused open changed the file; ";
        } else {
            out.outcome = read_back(*db, fixture().content, out.wrong) ? Outcome::ReadError : Outcome::Intact;
        }
    }
    // Taken after the database has left its scope, so header writes made while closing are
    // included; only_undamaged_slots_valid() depends on seeing them.
    out.after = mem->snapshot();
    return out;
}

// A non-zero mask always changes the byte, but flipping the same bit twice restores it. An offset
// past the end throws instead of writing outside the vector.
void flip(Bytes& b, uint64_t at, uint8_t mask = 0x01) { b.at(at) ^= mask; }

uint64_t slot_field(size_t slot, size_t field) { return hdr::slot_offset(slot) + field; }
// Gives the file offset of a field in the slot the header flag names as primary: slot 1 when the
// bit is set, otherwise slot 0. The flag is read from the undamaged fixture, so the answer stays
// the same while a row is changing its copy.
uint64_t primary_field(size_t field) {
    return slot_field((fixture().file[hdr::FLAGS_OFFSET] & hdr::FLAG_PRIMARY_SLOT) != 0 ? 1 : 0, field);
}
uint64_t secondary_field(size_t field) {
    return slot_field((fixture().file[hdr::FLAGS_OFFSET] & hdr::FLAG_PRIMARY_SLOT) != 0 ? 0 : 1, field);
}
// The result is relative to the slot, not to the file, and has to go through primary_field() or
// secondary_field() before it can index the bytes.
uint64_t root_field(SlotRoot root, size_t field) { return hdr::slot_root_offset(root) + field; }

// The last value byte of a leaf of text keys and byte values: after the header, n key ends and n
// value ends, the last of which is where the leaf's bytes end.
uint64_t last_value_byte(const Bytes& b, const PageLocation& leaf) {
    // With n = 10, the key ends take bytes 4 to 43 and the last value end sits at 4 + 40 + 36 =
    // 80. That end counts from the start of the leaf, and the byte before it is the last one used.
    // The leaf needs at least one entry and an undamaged entry count.
    const size_t n = read_u16(b, leaf.offset + 2);
    return leaf.offset + read_u32(b, leaf.offset + 4 + 4 * n + 4 * (n - 1)) - 1;
}

// A slot that decodes as valid after the session holds bytes of an undamaged slot: the header
// writes gave no damaged slot a fresh checksum.
void only_undamaged_slots_valid(const Bytes& after) {
    const Bytes& original = fixture().file;
    for (size_t i = 0; i < hdr::NUM_SLOTS; ++i) {
        const auto slot = std::span<const uint8_t>(after).subspan(hdr::slot_offset(i), hdr::SLOT_SIZE);
        auto decoded = CommitSlot::from_bytes(slot);
        if (!decoded || decoded->second) continue;
        bool known = false;
        // Compared with both original slots, not only the one at the same position, so undamaged
        // bytes are accepted wherever they ended up.
        for (size_t j = 0; j < hdr::NUM_SLOTS; ++j)
            known |= std::equal(slot.begin(), slot.end(), original.begin() + hdr::slot_offset(j));
        EXPECT_TRUE(known) << "slot " << i << " holds damaged bytes under a valid checksum";
    }
}

// One kind of damage, the outcome it must lead to and, optionally, a check on the file's bytes
// after the store was closed again.
struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
    Outcome expected;
    std::function<void(const Bytes& after)> check_after = nullptr;
};

std::vector<Row> rows() {
    // Refers to the static map, so the lambdas that capture it by reference stay valid after
    // rows() has returned.
    const FileMap& map = file_map();
    const auto leaf = map.first_of_type(LEAF);
    const auto branch = map.first_of_type(BRANCH);
    // These helpers return the damage as a closure. It must capture by value, because the offset
    // and the number are parameters that are gone by the time the row runs.
    const auto write32 = [](uint64_t at, uint32_t v) { return [=](Bytes& b) { write_u32(b, at, v); }; };
    const auto flip_at = [](uint64_t at) { return [=](Bytes& b) { flip(b, at); }; };
    return {
        {"magic", flip_at(hdr::MAGIC_OFFSET + 3), Outcome::Refused},
        {"flags: unused bits set", [](Bytes& b) { b[hdr::FLAGS_OFFSET] |= 0xF8; }, Outcome::Intact},
        {"flags: recovery required on a clean file",
         [](Bytes& b) { b[hdr::FLAGS_OFFSET] |= hdr::FLAG_RECOVERY_REQUIRED; }, Outcome::Intact},
        {"page size", write32(hdr::PAGE_SIZE_OFFSET, 8192), Outcome::Refused},
        {"region header pages", write32(hdr::REGION_HEADER_PAGES_OFFSET, 7), Outcome::Refused},
        {"region capacity", write32(hdr::REGION_CAPACITY_OFFSET, 0), Outcome::Refused},
        {"full regions", write32(hdr::FULL_REGIONS_OFFSET, 3), Outcome::Refused},
        {"trailing data pages beyond the file", write32(hdr::TRAILING_DATA_PAGES_OFFSET, 100000), Outcome::Refused},
        {"region tracker page", flip_at(hdr::REGION_TRACKER_OFFSET + 2), Outcome::Refused},
        {"zero bytes after the tracker page", flip_at(hdr::REGION_TRACKER_OFFSET + 12), Outcome::Intact},
        {"primary slot: version 1", [](Bytes& b) { b[primary_field(hdr::SLOT_VERSION_OFFSET)] = 1; }, Outcome::Refused},
        {"primary slot: version 9", [](Bytes& b) { b[primary_field(hdr::SLOT_VERSION_OFFSET)] = 9; }, Outcome::Refused},
        {"secondary slot: version 0", [](Bytes& b) { b[secondary_field(hdr::SLOT_VERSION_OFFSET)] = 0; },
         Outcome::Refused},
        // A cleanly closed store's last commit used two-phase commit: a damaged primary slot cannot
        // be told from a torn one, and the slot before it is not trusted.
        {"primary slot: user root presence", flip_at(primary_field(hdr::slot_presence_offset(SlotRoot::User))),
         Outcome::Refused},
        {"primary slot: user root page", flip_at(primary_field(root_field(SlotRoot::User, hdr::ROOT_PAGE_OFFSET))),
         Outcome::Refused},
        {"primary slot: user root checksum",
         flip_at(primary_field(root_field(SlotRoot::User, hdr::ROOT_CHECKSUM_OFFSET + 5))), Outcome::Refused},
        {"primary slot: user root length", flip_at(primary_field(root_field(SlotRoot::User, hdr::ROOT_LENGTH_OFFSET))),
         Outcome::Refused},
        {"primary slot: system root page", flip_at(primary_field(root_field(SlotRoot::System, hdr::ROOT_PAGE_OFFSET))),
         Outcome::Refused},
        {"primary slot: freed root length",
         flip_at(primary_field(root_field(SlotRoot::Freed, hdr::ROOT_LENGTH_OFFSET))), Outcome::Refused},
        {"primary slot: transaction id", flip_at(primary_field(hdr::SLOT_TRANSACTION_ID_OFFSET)), Outcome::Refused},
        {"primary slot: checksum", flip_at(primary_field(hdr::SLOT_CHECKSUM_OFFSET + 9)), Outcome::Refused},
        {"16 bytes run over the primary slot's roots",
         [](Bytes& b) {
             // Starts inside the user root's length field and runs on past it, so that more than
             // one field is hit at once.
             std::fill_n(b.begin() + primary_field(root_field(SlotRoot::User, hdr::ROOT_LENGTH_OFFSET + 6)), 16, 0x77);
         },
         Outcome::Refused},
        {"secondary slot: user root page", flip_at(secondary_field(root_field(SlotRoot::User, hdr::ROOT_PAGE_OFFSET))),
         Outcome::Intact, only_undamaged_slots_valid},
        {"secondary slot: transaction id", flip_at(secondary_field(hdr::SLOT_TRANSACTION_ID_OFFSET + 7)),
         Outcome::Intact, only_undamaged_slots_valid},
        {"secondary slot: checksum", flip_at(secondary_field(hdr::SLOT_CHECKSUM_OFFSET)), Outcome::Intact,
         only_undamaged_slots_valid},
        {"both slot checksums and an appended tail",
         [](Bytes& b) {
             flip(b, primary_field(hdr::SLOT_CHECKSUM_OFFSET));
             flip(b, secondary_field(hdr::SLOT_CHECKSUM_OFFSET));
             b.resize(b.size() + 100, 0xAB);
         },
         Outcome::Refused},
        // Refused only once the system tables are read: the damaged slot must not come back with a
        // fresh checksum that a later recovery would trust.
        {"secondary slot and the system directory root page",
         [&map](Bytes& b) {
             flip(b, secondary_field(root_field(SlotRoot::User, hdr::ROOT_LENGTH_OFFSET)));
             // Overwrites the first byte of the page, which holds its type.
             b[map.system_directory_root.offset] = 7;
         },
         Outcome::Refused},
        {"branch: entry count", flip_at(branch.offset + 2), Outcome::ReadError},
        {"leaf: type", [=](Bytes& b) { b[leaf.offset] = 7; }, Outcome::ReadError},
        {"leaf: zeroed", [=](Bytes& b) { std::fill_n(b.begin() + leaf.offset, leaf.len, 0); }, Outcome::ReadError},
        {"user directory root page", flip_at(map.user_directory_root.offset + 40), Outcome::ReadError},
        {"system directory root page", flip_at(map.system_directory_root.offset + 40), Outcome::Refused},
        {"branch: child checksum", flip_at(branch.offset + 8 + 3), Outcome::ReadError},
        {"branch: first key byte",
         [=](Bytes& b) {
             // A branch of text keys: header 8, then n + 1 checksums and child pages, n key ends.
             const size_t n = read_u16(b, branch.offset + 2);
             // Each child takes 24 bytes for its checksum and page number. With n = 3 keys there
             // are four children, so the first key starts at 8 + 96 + 12 = 116.
             flip(b, branch.offset + 8 + 24 * (n + 1) + 4 * n);
         },
         Outcome::ReadError},
        {"leaf: entry count", flip_at(leaf.offset + 2), Outcome::ReadError},
        {"leaf: key end offset", flip_at(leaf.offset + 4), Outcome::ReadError},
        {"leaf: last value byte", [=](Bytes& b) { flip(b, last_value_byte(b, leaf)); }, Outcome::ReadError},
        {"two leaves swapped",
         [&map, leaf](Bytes& b) {
             for (const auto& other : map.table_pages) {
                 // Only a leaf of the same length can be exchanged byte for byte. Both pages
                 // remain well formed on their own, so the damage shows only in how they fit the
                 // tree above them. If there were no such leaf, the copy would stay unchanged and
                 // the test would stop at its ASSERT_NE.
                 if (other.type != LEAF || other.offset == leaf.offset || other.len != leaf.len) continue;
                 std::swap_ranges(b.begin() + leaf.offset, b.begin() + leaf.offset + leaf.len,
                                  b.begin() + other.offset);
                 return;
             }
         },
         Outcome::ReadError},
        {"a page no tree uses", [&map](Bytes& b) { std::fill_n(b.begin() + map.unused_page_offset(), PAGE, 0x5A); },
         Outcome::Intact},
        {"appended tail", [](Bytes& b) { b.resize(b.size() + 100, 0xAB); }, Outcome::Refused},
        {"truncated", [](Bytes& b) { b.resize(b.size() - 100); }, Outcome::Refused},
        {"truncated to the header page", [](Bytes& b) { b.resize(PAGE); }, Outcome::Refused},
        {"torn tail of an interrupted growth",
         [](Bytes& b) {
             // The same 100 stray bytes are refused in the "appended tail" row. With the recovery
             // flag set they count as an interrupted growth: the open succeeds and the file must
             // return to its original size.
             b[hdr::FLAGS_OFFSET] |= hdr::FLAG_RECOVERY_REQUIRED;
             b.resize(b.size() + 100, 0xAB);
         },
         Outcome::Intact, [](const Bytes& after) { EXPECT_EQ(after.size(), fixture().file.size()); }},
    };
}

TEST(Corruption, EveryDamagedFieldIsRefusedOrReportedNeverMisread) {
    ASSERT_FALSE(fixture().file.empty());
    // The undamaged store reads back completely.
    const RunResult clean = run(fixture().file);
    // If the undamaged store already failed here, the outcomes of the rows would say nothing about
    // their damage, so the test stops.
    ASSERT_EQ(clean.outcome, Outcome::Intact) << clean.error << clean.wrong;
    ASSERT_TRUE(clean.wrong.empty()) << clean.wrong;
    for (const Row& row : rows()) {
        Bytes damaged = fixture().file;
        row.damage(damaged);
        // Guards against a row that does nothing, for instance by setting a bit that was already
        // set. Such a row could pass as Intact without testing anything.
        ASSERT_NE(damaged, fixture().file) << row.name;
        const RunResult r = run(damaged);
        EXPECT_TRUE(r.wrong.empty()) << row.name << ": " << r.wrong;
        EXPECT_STREQ(name_of(r.outcome), name_of(row.expected)) << row.name << ": " << r.error;
        if (row.check_after) row.check_after(r.after);
    }
}

// Damage of a kind real disks and copies produce, at a place chosen mostly among the bytes the
// store uses (the header and the pages of the last commit's trees).
struct RandomDamage {
    // Each choice draws from this one engine, so a fixed seed repeats the same copies. Adding or
    // removing a draw changes the damage of every copy after it.
    std::mt19937_64 rng;

    // Gives a number from 0 to n - 1, or 0 for n = 0, where the remainder would be undefined.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : rng() % n; }
    uint64_t used_offset(const FileMap& map, uint64_t file_len) {
        // Of ten equally likely picks, one lands in the header, seven in a used page and two
        // anywhere in the file, including unused space.
        const uint64_t pick = below(10);
        if (pick == 0) return below(hdr::HEADER_SIZE);
        if (pick < 8) {
            const PageLocation& p = map.in_use[below(map.in_use.size())];
            return p.offset + below(p.len);
        }
        return below(file_len);
    }
    const char* apply(Bytes& b, const FileMap& map) {
        switch (below(6)) {
            case 0:
                flip(b, used_offset(map, b.size()), static_cast<uint8_t>(1u << below(8)));
                return "bit flip";
            case 1: {
                // Pulled back so that all sixteen bytes fit: in a file of 8192 bytes the run
                // starts at 8176 at the latest.
                const uint64_t at = std::min<uint64_t>(used_offset(map, b.size()), b.size() - 16);
                for (uint64_t i = 0; i < 16; ++i) b[at + i] = static_cast<uint8_t>(rng());
                return "16-byte run";
            }
            case 2:
                // Keeps at least the first page and drops at least one byte, as long as the file
                // is longer than one page.
                b.resize(PAGE + below(b.size() - PAGE));
                return "truncation";
            case 3: {
                const PageLocation& p = map.in_use[below(map.in_use.size())];
                std::fill_n(b.begin() + p.offset, p.len, 0);
                return "zeroed page";
            }
            case 4: {
                const PageLocation& p = map.in_use[below(map.in_use.size())];
                const PageLocation& q = map.in_use[below(map.in_use.size())];
                const uint64_t len = std::min(p.len, q.len);
                // Swapping needs ranges that do not overlap, and the same page may be drawn twice.
                // In that case one bit is flipped instead, so that the copy is still damaged.
                // Pages of different sizes exchange only the length of the shorter one.
                if (p.offset + len <= q.offset || q.offset + len <= p.offset)
                    std::swap_ranges(b.begin() + p.offset, b.begin() + p.offset + len, b.begin() + q.offset);
                else
                    flip(b, p.offset);
                return "swapped pages";
            }
            default:
                // Adds between 1 and 12288 bytes, so the tail may or may not end on a page
                // boundary.
                b.resize(b.size() + 1 + below(3 * PAGE), static_cast<uint8_t>(rng()));
                return "appended tail";
        }
    }
};

TEST(Corruption, RandomlyDamagedCopiesGiveNoWrongAnswer) {
    const FileMap& map = file_map();
    RandomDamage damage{std::mt19937_64(0xda3a9e5u)};
    std::map<std::string, std::map<std::string, int>> outcomes;  // damage kind -> outcome -> copies
    constexpr int COPIES = 300;
    for (int copy = 0; copy < COPIES; ++copy) {
        Bytes damaged = fixture().file;
        const char* kind = damage.apply(damaged, map);
        const RunResult r = run(damaged);
        // Only wrong answers fail the test. The outcome is merely counted, because random damage
        // may fall on bytes that no read needs and leave the store intact.
        ASSERT_TRUE(r.wrong.empty()) << "copy " << copy << " (" << kind << "): " << r.wrong;
        ++outcomes[kind][name_of(r.outcome)];
    }
    std::string summary;
    for (const auto& [kind, counts] : outcomes) {
        // Builds one entry per kind of damage, such as "bit flip: intact 20 read error 30; ", with
        // the outcomes in alphabetical order because they are map keys.
        summary += kind + ":";
        for (const auto& [outcome, n] : counts) summary += " " + outcome + " " + std::to_string(n);
        summary += "; ";
    }
    RecordProperty("outcomes", summary);
    std::printf("%d damaged copies of a %zu-byte store: %s\n", COPIES, fixture().file.size(), summary.c_str());
}

// A write that meets a damaged page fails, and nothing of its transaction is committed.
TEST(Corruption, WriteThroughADamagedPageCommitsNothing) {
    const PageLocation leaf = file_map().first_of_type(LEAF);
    // The key is taken from the undamaged bytes of the leaf, so that inserting it has to go
    // through exactly the page that is damaged below.
    const Bytes original(fixture().file.begin() + leaf.offset, fixture().file.begin() + leaf.offset + leaf.len);
    const auto first_key = LeafReader(original, std::nullopt, std::nullopt).key(0);
    const Bytes key(first_key.begin(), first_key.end());
    auto mem = std::make_shared<MemFile>();
    mem->data = fixture().file;
    // Changes a value byte and leaves the keys and offsets alone, so the leaf still parses and the
    // insert can fail only if the page's content is verified.
    flip(mem->data, last_value_byte(mem->data, leaf));
    uint64_t last_commit = 0;
    {
        auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
        ASSERT_TRUE(db) << db.error().to_string();
        // Remembered to show after reopening that the failed write advanced nothing.
        last_commit = db->begin_read()->transaction_id();
        auto w = db->begin_write();
        ASSERT_TRUE(w);
        {
            auto table = w->open_table_str("orders");
            ASSERT_TRUE(table);
            auto r = table->insert(key_arg(KeyType::Str, key), std::string_view("new value"));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), StorageError::Kind::Corrupted) << r.error().to_string();
        }
        // The error of the insert must stick to the transaction: committing after it has to fail
        // too, even though the caller could have ignored the insert's result.
        EXPECT_FALSE(w->commit());
    }
    auto db = KvDatabase::open_with_backend(std::make_unique<MemBackend>(mem), false, options());
    ASSERT_TRUE(db) << db.error().to_string();
    // An unchanged transaction id shows that neither the failed commit nor closing the database
    // published a new state.
    EXPECT_EQ(db->begin_read()->transaction_id(), last_commit);
    std::string wrong;
    EXPECT_TRUE(read_back(*db, fixture().content, wrong));  // the damaged leaf still gives its error
    // Table lengths and all entries that could be read still match the old content, so no part of
    // the insert became visible.
    EXPECT_EQ(wrong, "");
}

}  // namespace corruption_test
}  // namespace tlvd

// Revision bodies of older files re-keyed under the canonical spelling of their revision. Where one revision
// was stored under several spellings, the body of the best spelling is kept and differing ones are reported.

#include "plan.hpp"

#include "deep_json.hpp"
#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

namespace dorvikdb::upgrade {

namespace {

using SpellingMap = std::map<std::string, std::vector<std::string>>;

// Maps each canonical key to the stored keys that spell it differently. A key already in canonical
// form is not listed, so every list has at least one entry and none equals its map key.
std::expected<SpellingMap, DbError> collect_spellings(const tlvd::ReadOnlyTable& rev_data,
                                                      const std::set<std::string>& skip_keys) {
    SpellingMap spellings;
    TRY_ASSIGN(range, stored(rev_data.iter()));
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        const std::string_view key = as_text(item->key.value_bytes());
        if (skip_keys.contains(std::string(key))) continue;
        const auto nul = key.find(REV_DATA_KEY_SEPARATOR);
        // A key without the separator has no revision part to respell and stays where it is.
        if (nul == std::string_view::npos) continue;
        const std::string_view rev = key.substr(nul + 1);
        std::string canonical_rev = respell_rev(rev);
        if (canonical_rev == rev) continue;
        // With the hash shortened, the key of document "a" at "2-AB" is filed under "a" NUL
        // "2-ab"; "2-Ab" of the same document joins that list.
        spellings[rev_data_key(key.substr(0, nul), canonical_rev)].emplace_back(key);
    }
    return spellings;
}

// An absent key reads as empty text, not as an error.
std::expected<std::string, DbError> read_bytes(const tlvd::ReadOnlyTable& rev_data, std::string_view key) {
    TRY_ASSIGN(found, stored(rev_data.get(tlvd::Key(key))));
    if (!found) return std::string();
    return std::string(as_text(found->value_bytes()));
}

// Equal as bytes, or as JSON values (member order immaterial, 1 and 1.0 distinct). An undecodable body differs.
bool same_body(std::string_view other, std::string_view chosen) {
    // Comparing bytes first avoids parsing in the common case, and makes two identical bodies
    // equal even when neither can be decoded.
    if (other == chosen) return true;
    auto other_value = decode_deep_value(other, MAX_JSON_DEPTH);
    if (!other_value) return false;
    auto chosen_value = decode_deep_value(chosen, MAX_JSON_DEPTH);
    return chosen_value && *other_value == *chosen_value;
}

// Needs a key with the separator. The keys passed here have one, since collect_spellings leaves
// out those without.
std::string_view rev_of(std::string_view key) { return key.substr(key.find(REV_DATA_KEY_SEPARATOR) + 1); }

}  // namespace

std::expected<RevBodyConversion, DbError> convert_rev_bodies(const std::filesystem::path& path,
                                                             const LegacyTables& tables,
                                                             const std::set<std::string>& skip_keys,
                                                             UpgradeReport& report) {
    RevBodyConversion out;
    if (!tables.rev_data) return out;
    const tlvd::ReadOnlyTable& rev_data = *tables.rev_data;
    TRY_ASSIGN(spellings, collect_spellings(rev_data, skip_keys));
    for (auto& [canonical, list] : spellings) {
        TRY_ASSIGN(at_canonical, stored(rev_data.get(tlvd::Key(canonical))));
        // collect_spellings passed over the canonical key, so a body stored there has to join the
        // contest here or it would be overwritten unseen.
        if (at_canonical) list.push_back(canonical);
        // The one entry is a differently spelled key and nothing is stored at the canonical one,
        // so this is a plain rename with no body to compare.
        if (list.size() == 1) {
            out.key_changes.push_back({list.front(), canonical, {list.front()}});
            continue;
        }
        out.collided_keys.insert(canonical);
        const std::string doc_id = canonical.substr(0, canonical.find(REV_DATA_KEY_SEPARATOR));
        RevisionFlagsMap flags;
        // Without a record for the document the flags stay empty. Every spelling then ranks as
        // unknown and the text alone decides; lower case sorts after capitals, so a canonical
        // spelling wins.
        if (tables.docs) {
            auto record = read_doc_record(*tables.docs, doc_id);
            if (!record) return std::unexpected(record_undecodable_error(path, doc_id, record.error()));
            if (*record) rev_flags((*record)->tree, flags);
        }
        std::vector<std::string> revs;
        revs.reserve(list.size());
        for (const auto& key : list) revs.emplace_back(rev_of(key));
        const std::string chosen_rev = best_spelling(revs, flags);
        std::string chosen_key;
        for (std::size_t i = list.size(); i-- > 0;) {
            // Equal ranks go to the later key, and best_spelling answers that key's text.
            if (revs[i] == chosen_rev) {
                chosen_key = list[i];
                break;
            }
        }
        TRY_ASSIGN(chosen_bytes, read_bytes(rev_data, chosen_key));
        // When the canonical spelling wins, old and new key are the same and only the others are
        // removed.
        BodyKeyChange change{chosen_key, canonical, {}};
        for (const auto& key : list) {
            if (key != chosen_key) {
                TRY_ASSIGN(other_bytes, read_bytes(rev_data, key));
                if (!same_body(other_bytes, chosen_bytes)) {
                    report.body_conflicts.push_back({doc_id, std::string(rev_of(key)), chosen_rev});
                }
            }
            // The chosen key is removed as well unless it is canonical. With keys ending in
            // "2-AB", "2-Ab" and "2-ab" (hashes shortened) and "2-AB" chosen, the first two are
            // removed and the third receives its bytes.
            if (key != canonical) change.remove_keys.push_back(key);
        }
        // Walking a std::map keeps the changes in ascending order of the new key, as
        // RevBodyConversion promises.
        out.key_changes.push_back(std::move(change));
    }
    return out;
}

}  // namespace dorvikdb::upgrade

// Local documents as JSON text, for the few that are large (an index kept for a restart): written straight into
// their text and read back without a tree of values. A store that keeps the text offers this beside its adapter;
// through any other adapter the same calls go through values.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <string>
#include <string_view>

namespace dorvikdb {

class LocalText {
public:
    // The local document `name` as the text it is kept as.
    virtual DbResult<std::string> get_local_text(std::string_view name) = 0;
    // Keeps `text` as the local document `name`; refused, the kept one left as it was, unless check_local_text
    // takes it.
    virtual DbResult<void> put_local_text(std::string_view name, std::string text) = 0;

protected:
    ~LocalText() = default;
};

// Whether `text` is one JSON object within the body depth limit, read without building it.
std::expected<void, DbError> check_local_text(std::string_view text);

// The same calls on any adapter: its own when it offers them, else get_local written out and the text parsed for
// put_local.
DbResult<std::string> get_local_text(Adapter& adapter, std::string_view name);
DbResult<void> put_local_text(Adapter& adapter, std::string_view name, std::string text);

}  // namespace dorvikdb

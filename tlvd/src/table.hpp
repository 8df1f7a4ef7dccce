// The inside of table handles and ranges behind the public interface.
#pragma once

#include "transactions.hpp"
#include "tree_store/btree.hpp"
#include "tree_store/btree_iters.hpp"

#include <tlvd/db.hpp>

#include <memory>
#include <string>

namespace tlvd::detail {

struct TableCore {
    std::shared_ptr<WriteCore> txn;
    std::string name;
    TableSchema schema;
    WritableBtree tree;
    bool detached = false;

    TableCore(std::shared_ptr<WriteCore> t, std::string n, TableSchema s, WritableBtree tr)
        : txn(std::move(t)), name(std::move(n)), schema(std::move(s)), tree(std::move(tr)) {}
    StorageResult<void> usable() const;
};

struct ReadOnlyTableCore {
    std::string name;
    TableSchema schema;
    ReadOnlyBtree tree;
    std::shared_ptr<const void> ticket;

    StorageResult<std::optional<ValueRef>> get(Bytes key) const;
};

struct RangeCore {
    // Keeps the transaction's pages from reuse (read side) or its transaction alive (write side);
    // declared first so it is released after the iterator.
    std::shared_ptr<const void> keep;
    KeyType key_type;  // the type of the keys skip_to() takes
    RangeIter iter;
};

}  // namespace tlvd::detail

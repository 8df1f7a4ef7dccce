// The Mango indexes a database handle has cached, shared by every copy of the handle.
#pragma once

#include <dorvikdb/find.hpp>
#include <dorvikdb/revision.hpp>

#include <common/async/rw_lock.hpp>

#include <map>
#include <string>

namespace dorvikdb {

struct CachedIndex {
    SortFields fields;  // the index definition's field list, each written like a sort entry
    std::string db_id;  // the adapter id of the database the entry describes
    Seq seq;            // the change up to which the entry reflects the database
};

// The lock is held only for a lookup, a copy or an update, never across an adapter call.
struct IndexCache {
    common::async::RwLock lock;
    std::map<IndexKey, CachedIndex> entries;  // guarded by lock
};

}  // namespace dorvikdb

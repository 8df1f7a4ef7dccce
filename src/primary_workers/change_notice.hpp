// One change of the store database as the workers see it: three small fields, the document itself dropped.
#pragma once

#include <optional>
#include <string>

namespace tezgaro::primary_workers {

struct ChangeNotice {
    std::string id;
    std::optional<std::string> db_name;  // only when the document's "db_name" is a JSON text
    bool has_conflicts = false;          // the change lists at least one conflicting revision
    std::string rev;                     // the winning revision the change names

    friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

}  // namespace tezgaro::primary_workers

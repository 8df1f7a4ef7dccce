// What one replication run knows about its checkpoints.
#pragma once

#include <string>

namespace dorvikdb::replication {

struct CheckpointContext {
    std::string replication_id;  // the local document id of the checkpoint on both sides
    std::string session_id;      // a random version-4 UUID, fixed for the life of the context
    // Set once the source refused a checkpoint write as unauthorised or forbidden: from then on its checkpoint
    // is neither read nor written through this context.
    bool source_checkpoint_refused = false;
};

}  // namespace dorvikdb::replication

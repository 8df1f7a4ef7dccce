/*
 * Answers 200 with a JSON array of the tasks in the registry's snapshot, each in its serialized
 * form.
 */
#include "routes/handlers.hpp"

#include <boost/json/array.hpp>

namespace dorvikdb::server::routes {

awaitable<Reply> get_active_tasks(Request&, Context& context) {
    boost::json::array tasks;
    for (const auto& task : context.state->task_registry().snapshot()) tasks.push_back(task.serialize());
    co_return json_reply(200, tasks);
}

}  // namespace dorvikdb::server::routes

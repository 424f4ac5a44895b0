/*
 * Counts the tasks handed to the background pool so the owner can block until none runs; tasks
 * hold the shared state, never the group.
 */
#include "platform/TaskGroup.h"

#include "platform/Dispatch.h"

TaskGroup::TaskGroup() : m_state(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::run(std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Counted before dispatch, so a wait right after run cannot see zero before the task
        // starts.
        ++m_state->running;
    }
    Dispatch::runInBackground([state = m_state, work = std::move(work)] {
        work();
        std::lock_guard lock(state->mutex);
        if (--state->running == 0)
            state->idle.notify_all();
    });
}

void TaskGroup::wait()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

int TaskGroup::running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

#pragma once
// Background work that its owner outlives: each task runs on the global pool,
// and the owner waits for the ones still running before it goes. A task must
// never wait for the owner's thread, or that wait never ends.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup(); // waits
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> work);
    // Returns when no task of the group runs.
    void wait();
    int running() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };
    std::shared_ptr<State> m_state;
};

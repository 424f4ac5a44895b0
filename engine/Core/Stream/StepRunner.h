#pragma once
// Steps on one thread whose completions wait until the outermost step is
// done: a caller never observes a half-done step, and a completion that
// starts another step finds this one finished.

#include <functional>
#include <utility>
#include <vector>

class StepRunner {
public:
    template <typename F>
    void run(F&& work)
    {
        ++m_depth;
        work();
        if (--m_depth == 0) {
            while (!m_deferred.empty()) {
                auto pending = std::move(m_deferred);
                m_deferred.clear();
                for (auto& completion : pending)
                    completion();
            }
        }
    }
    // Runs `completion` once the outermost step is done.
    void later(std::function<void()> completion) { m_deferred.push_back(std::move(completion)); }

private:
    std::vector<std::function<void()>> m_deferred;
    int m_depth = 0;
};

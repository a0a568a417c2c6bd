#pragma once
// Timing shared by the benchmarks: the best of several runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <functional>

namespace orva::bench {

inline double bestOf(int runs, const std::function<void()>& work) {
    double best = 1e12;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace orva::bench

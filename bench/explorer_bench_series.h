#pragma once

// The explorer benchmarks' figures: milliseconds off a QElapsedTimer, and
// one measurement's rounds reported as median, minimum and maximum.

#include "bench_support.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace quorvex::explorer::bench {

inline double ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Series {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const { return benchmarks::median(values); }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

} // namespace quorvex::explorer::bench

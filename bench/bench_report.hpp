// How every benchmark program prints a figure: the measurement, the anchor
// it is judged against (measured in the same run), their ratio (measured /
// anchor) and the goal, in one block that bench/run passes on unchanged.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace brevix::bench {

struct Figure {
    std::string title;
    std::string measured_name;
    double measured = 0;
    std::string anchor_name;
    double anchor = 0;
    std::string unit;
    std::string goal;  // empty when none is set
    std::string note;
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline void print(const Figure& figure) {
    const double ratio = figure.measured / figure.anchor;
    std::printf("%s\n", figure.title.c_str());
    std::printf("  %-44s %14.3f %s\n", figure.measured_name.c_str(), figure.measured, figure.unit.c_str());
    std::printf("  %-44s %14.3f %s\n", ("anchor: " + figure.anchor_name).c_str(), figure.anchor,
                figure.unit.c_str());
    std::printf("  ratio %.3f   goal: %s\n", ratio, figure.goal.empty() ? "none set" : figure.goal.c_str());
    if (!figure.note.empty()) std::printf("  (%s)\n", figure.note.c_str());
    std::fflush(stdout);
}

}  // namespace brevix::bench

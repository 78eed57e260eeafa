#include "core/perception/MinCostAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

// Solves a rows <= columns problem with every cost finite; answer per row.
std::vector<int> solve(const std::vector<std::vector<double>>& a, int n, int m)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1-based, as the method is usually written: column 0 is a virtual start.
    std::vector<double> u(size_t(n) + 1, 0), v(size_t(m) + 1, 0);
    std::vector<int> p(size_t(m) + 1, 0), way(size_t(m) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        p[0] = i;
        int j0 = 0;
        std::vector<double> minv(size_t(m) + 1, inf);
        std::vector<char> used(size_t(m) + 1, 0);
        do {
            used[size_t(j0)] = 1;
            const int i0 = p[size_t(j0)];
            double delta = inf;
            int j1 = 0;
            for (int j = 1; j <= m; ++j) {
                if (used[size_t(j)]) continue;
                const double cur = a[size_t(i0 - 1)][size_t(j - 1)] - u[size_t(i0)] - v[size_t(j)];
                if (cur < minv[size_t(j)]) {
                    minv[size_t(j)] = cur;
                    way[size_t(j)] = j0;
                }
                if (minv[size_t(j)] < delta) {
                    delta = minv[size_t(j)];
                    j1 = j;
                }
            }
            for (int j = 0; j <= m; ++j) {
                if (used[size_t(j)]) {
                    u[size_t(p[size_t(j)])] += delta;
                    v[size_t(j)] -= delta;
                } else {
                    minv[size_t(j)] -= delta;
                }
            }
            j0 = j1;
        } while (p[size_t(j0)] != 0);
        do {
            const int j1 = way[size_t(j0)];
            p[size_t(j0)] = p[size_t(j1)];
            j0 = j1;
        } while (j0);
    }
    std::vector<int> rowToColumn(size_t(n), -1);
    for (int j = 1; j <= m; ++j)
        if (p[size_t(j)] > 0) rowToColumn[size_t(p[size_t(j)] - 1)] = j - 1;
    return rowToColumn;
}

}  // namespace

std::vector<int> minCostAssignment(const std::vector<std::vector<double>>& cost)
{
    const size_t rows = cost.size();
    if (rows == 0) return {};
    const size_t columns = cost.front().size();
    std::vector<int> answer(rows, -1);
    if (columns == 0) return answer;

    // A forbidden pair costs more than any assignment of allowed pairs could, so the method
    // takes one only where nothing allowed is left; those are dropped afterwards.
    double largest = 0;
    for (const auto& row : cost)
        for (double c : row)
            if (std::isfinite(c)) largest = std::max(largest, std::abs(c));
    const double forbidden = (largest + 1) * double(rows + columns + 1);

    // The method wants no more rows than columns: solve the transposed problem otherwise.
    const bool transpose = rows > columns;
    const size_t n = transpose ? columns : rows, m = transpose ? rows : columns;
    std::vector<std::vector<double>> a(n, std::vector<double>(m));
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < columns; ++c) {
            const double value = std::isfinite(cost[r][c]) ? cost[r][c] : forbidden;
            (transpose ? a[c][r] : a[r][c]) = value;
        }
    const std::vector<int> solved = solve(a, int(n), int(m));
    for (size_t i = 0; i < n; ++i) {
        const int j = solved[i];
        if (j < 0) continue;
        const size_t r = transpose ? size_t(j) : i, c = transpose ? i : size_t(j);
        if (std::isfinite(cost[r][c])) answer[r] = int(c);
    }
    return answer;
}

}  // namespace varn

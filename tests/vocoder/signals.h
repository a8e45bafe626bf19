// Small known signals for the vocoder tests.
#pragma once

#include <cmath>
#include <vector>

#include "vocoder/world.h"

namespace orv::testing {

// Harmonics of a steady f0 (Hz) with amplitude amplitude / h, up to 0.45 fs.
inline std::vector<double> harmonicTone(int fs, double f0, double seconds, double amplitude = 0.1) {
    const int n = static_cast<int>(seconds * fs);
    std::vector<double> x(n, 0.0);
    const double pi = 3.14159265358979323846;
    for (int h = 1; h * f0 < 0.45 * fs; ++h) {
        const double w = 2.0 * pi * h * f0 / fs;
        for (int i = 0; i < n; ++i) x[i] += amplitude / h * std::sin(w * i);
    }
    return x;
}

// Caller-allocated matrix with a table of row pointers, as the operations take it.
struct Matrix {
    Matrix(int rows, int columns) : data(static_cast<size_t>(rows) * columns, 0.0) {
        for (int r = 0; r < rows; ++r)
            pointers.push_back(data.data() + static_cast<size_t>(r) * columns);
    }
    double* const* rows() const { return pointers.data(); }
    double** rows() { return pointers.data(); }
    std::vector<double> data;
    std::vector<double*> pointers;
};

inline double rms(const std::vector<double>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

inline double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

}  // namespace orv::testing

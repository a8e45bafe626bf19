// Sine, cosine and natural log over arrays, written without branches or
// library calls so that the compiler vectorises them (internal). Within a
// few ulp of the C library's, not the same values: for the places where a
// smooth result is all that matters and one library call per element is
// the cost.
#pragma once

namespace orv::dsp {

// [any thread] s[k], c[k] = sin, cos of x[k] for k < n, |x[k]| < 1e5.
void sinCos(const double* x, int n, double* s, double* c);

// [any thread] y[k] = log(x[k]) for k < n, every x[k] positive, finite and
// normal.
void logOf(const double* x, int n, double* y);

// [any thread] y[k] = exp(x[k]) for k < n; outside [-708, 709], where the
// result would be subnormal or overflow, the library's.
void expOf(const double* x, int n, double* y);

}  // namespace orv::dsp

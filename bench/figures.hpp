#pragma once
// The clock, the percentiles and the line fit the benchmarks report with.

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <vector>

// Milliseconds on the wall clock, comparable across processes (a page's
// marks and the host's log carry the same clock).
inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The value below which a share p of the samples lie; 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A least-squares line through (x, y): its slope and the slope's standard
// error; both 0 for fewer than three points.
struct LineFit {
  double slope = 0;
  double spread = 0;
};

inline LineFit fit_line(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 3) return {};
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  if (sxx == 0) return {};
  LineFit f;
  f.slope = sxy / sxx;
  double ssr = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = y[i] - (my + f.slope * (x[i] - mx));
    ssr += r * r;
  }
  f.spread = std::sqrt(ssr / static_cast<double>(n - 2) / sxx);
  return f;
}

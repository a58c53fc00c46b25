#pragma once

// A benchmark main that prints, after the usual table, one line per pair of
// benchmarks: our routine's time per iteration over its baseline's, both
// measured in the same run. Absolute figures drift with whatever else the
// shared machine is doing; the ratio is the number to compare between runs.
//
// CPU time is used rather than wall time so that being descheduled by another
// process does not count against either side of a pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace orbel::bench {

struct RatioPair {
  std::string label;     // what the line is about, e.g. "crc32 64 MiB"
  std::string ours;      // benchmark name of our routine
  std::string baseline;  // benchmark name of the baseline
  std::string baselineLabel;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so piped output and logs stay plain text.
  RatioReporter() : benchmark::ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      Sample& s = samples_[name];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") s.median = secondsPerIteration(run);
      } else {
        s.times.push_back(secondsPerIteration(run));
        const auto bytes = run.counters.find("bytes_per_second");
        if (bytes != run.counters.end()) s.bytesPerSecond.push_back(bytes->second.value);
        const auto items = run.counters.find("items_per_second");
        if (items != run.counters.end()) s.itemsPerSecond.push_back(items->second.value);
      }
    }
    benchmark::ConsoleReporter::ReportRuns(runs);
  }

  // Prints "ratio <label> ours/<baseline>: 1.23x time (…)"; pairs with a side
  // that did not run (filtered out or failed) are skipped.
  void printRatios(const std::vector<RatioPair>& pairs) const {
    std::printf("\n");
    for (const RatioPair& p : pairs) {
      const auto a = samples_.find(p.ours);
      const auto b = samples_.find(p.baseline);
      if (a == samples_.end() || b == samples_.end()) continue;
      const double ta = a->second.time();
      const double tb = b->second.time();
      if (ta <= 0 || tb <= 0) continue;
      std::printf("ratio %s ours/%s: %.2fx time (ours %s, %s %s per iteration%s)\n", p.label.c_str(),
                  p.baselineLabel.c_str(), ta / tb, formatSeconds(ta).c_str(), p.baselineLabel.c_str(),
                  formatSeconds(tb).c_str(), rates(a->second, b->second).c_str());
    }
    std::fflush(stdout);
  }

 private:
  struct Sample {
    std::vector<double> times;
    std::vector<double> bytesPerSecond;
    std::vector<double> itemsPerSecond;
    double median = 0;
    double time() const {
      if (median > 0) return median;
      return medianOf(times);
    }
  };

  static double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  static double secondsPerIteration(const Run& run) {
    return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  static std::string formatSeconds(double s) {
    char buf[32];
    if (s >= 1) std::snprintf(buf, sizeof buf, "%.3f s", s);
    else if (s >= 1e-3) std::snprintf(buf, sizeof buf, "%.3f ms", s * 1e3);
    else if (s >= 1e-6) std::snprintf(buf, sizeof buf, "%.3f us", s * 1e6);
    else std::snprintf(buf, sizeof buf, "%.1f ns", s * 1e9);
    return buf;
  }

  static std::string rates(const Sample& a, const Sample& b) {
    char buf[96];
    if (!a.bytesPerSecond.empty() && !b.bytesPerSecond.empty()) {
      std::snprintf(buf, sizeof buf, "; %.0f vs %.0f MiB/s", medianOf(a.bytesPerSecond) / 1048576.0,
                    medianOf(b.bytesPerSecond) / 1048576.0);
      return buf;
    }
    if (!a.itemsPerSecond.empty() && !b.itemsPerSecond.empty()) {
      std::snprintf(buf, sizeof buf, "; %.2f vs %.2f M items/s", medianOf(a.itemsPerSecond) / 1e6,
                    medianOf(b.itemsPerSecond) / 1e6);
      return buf;
    }
    return "";
  }

  std::map<std::string, Sample> samples_;
};

// The body of main(): the usual flags, the run, then the ratio lines.
inline int runWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orbel::bench

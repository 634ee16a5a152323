// bench_machine.h - what the benchmarks print about the machine they ran on.
#ifndef BENCH_MACHINE_H
#define BENCH_MACHINE_H

#include <fstream>
#include <string>

// The CPU's model name from /proc/cpuinfo, "unknown" without one.
inline std::string cpuName()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

#endif // BENCH_MACHINE_H

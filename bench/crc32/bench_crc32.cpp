// Throughput of Crc32Update on each of its paths against libdeflate's and
// zlib's CRC-32, in one run so that the ratios compare like with like.
//
// Three workloads of 256 MiB each:
//   "256 MiB, one call"     one 256 MiB buffer in a single call;
//   "8 KiB blocks, cached"  one 8 KiB buffer fed 32,768 times, chained (the
//                           checksum's own speed, data in the first-level cache);
//   "256 MiB in 8 KiB calls" the 256 MiB buffer in 8 KiB calls, chained (what a
//                           download does: blocks as they arrive, from memory).
// Each repetition times every engine once, in turn, so that load from other
// processes on the machine falls on all of them alike; the figure used for
// ratios is each engine's best repetition, the spread is (worst - best) / best.
//
// Usage: bench_crc32 [repetitions]   (default 7)
#include "checksum/Crc32.h"
#include "checksum/Crc32Internal.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using CrcFunction = std::function<uint32_t(const unsigned char*, size_t, uint32_t)>;

struct Engine {
    std::string name;
    CrcFunction crc;
    bool slow; // fewer repetitions: the byte table takes most of a second per run
    std::vector<double> seconds;
};

struct Workload {
    const char* name;
    const unsigned char* data;
    size_t blockBytes;  // bytes per call
    size_t blockStride; // 0: the same block again; else the next block
    size_t totalBytes;
};

uint32_t Run(const Engine& e, const Workload& w)
{
    uint32_t crc = 0;
    size_t offset = 0;
    for (size_t done = 0; done < w.totalBytes; done += w.blockBytes) {
        crc = e.crc(w.data + offset, w.blockBytes, crc);
        offset += w.blockStride;
    }
    return crc;
}

double Gbps(size_t bytes, double seconds)
{
    return static_cast<double>(bytes) / seconds / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    constexpr size_t kBig = size_t(256) << 20;
    constexpr size_t kBlock = 8192;

    std::vector<unsigned char> big(kBig);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kBig; i += 8) {
        const uint64_t v = rng();
        std::copy_n(reinterpret_cast<const unsigned char*>(&v), 8, big.data() + i);
    }
    std::vector<unsigned char> block(big.begin(), big.begin() + kBlock);

    std::vector<Engine> engines;
    const Crc32Path best = Crc32AvailablePaths().back();
    for (Crc32Path path : Crc32AvailablePaths()) {
        std::string name = std::string("ours ") + Crc32PathName(path);
        if (path == best)
            name += " (default)";
        engines.push_back(Engine{name,
                                 [path](const unsigned char* p, size_t n, uint32_t c) {
                                     return Crc32UpdateOn(path, n, p, c);
                                 },
                                 path == Crc32Path::Table, {}});
    }
    const size_t oursBest = engines.size() - 1;
    engines.push_back(Engine{"libdeflate_crc32",
                             [](const unsigned char* p, size_t n, uint32_t c) { return libdeflate_crc32(c, p, n); },
                             false, {}});
    const size_t libdeflateIndex = engines.size() - 1;
    engines.push_back(Engine{"zlib crc32",
                             [](const unsigned char* p, size_t n, uint32_t c) {
                                 return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
                             },
                             false, {}});
    const size_t zlibIndex = engines.size() - 1;

    const Workload workloads[] = {
        {"256 MiB, one call", big.data(), kBig, 0, kBig},
        {"8 KiB blocks, cached (one 8 KiB buffer fed 32768 times)", block.data(), kBlock, 0, kBig},
        {"256 MiB in 8 KiB calls", big.data(), kBlock, kBlock, kBig},
    };

    std::printf("bench_crc32: %d repetitions, engines interleaved; GB/s = 10^9 bytes/s\n", repetitions);
    int failures = 0;
    for (const Workload& w : workloads) {
        for (Engine& e : engines)
            e.seconds.clear();
        std::vector<uint32_t> results(engines.size());
        for (int r = 0; r < repetitions; ++r) {
            for (size_t i = 0; i < engines.size(); ++i) {
                if (engines[i].slow && r >= 2)
                    continue;
                const auto t0 = std::chrono::steady_clock::now();
                results[i] = Run(engines[i], w);
                const auto t1 = std::chrono::steady_clock::now();
                engines[i].seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        }
        std::printf("\n%s\n", w.name);
        std::printf("  %-28s %10s %10s %8s\n", "engine", "best GB/s", "median", "spread");
        for (size_t i = 0; i < engines.size(); ++i) {
            std::vector<double> s = engines[i].seconds;
            std::sort(s.begin(), s.end());
            const double median = s[s.size() / 2];
            std::printf("  %-28s %10.2f %10.2f %7.1f%%%s\n", engines[i].name.c_str(), Gbps(w.totalBytes, s.front()),
                        Gbps(w.totalBytes, median), 100.0 * (s.back() - s.front()) / s.front(),
                        results[i] == results[zlibIndex] ? "" : "  WRONG RESULT");
            if (results[i] != results[zlibIndex])
                ++failures;
        }
        const auto bestSeconds = [&](size_t i) {
            return *std::min_element(engines[i].seconds.begin(), engines[i].seconds.end());
        };
        std::printf("  ratio ours/libdeflate: %.2f   ours/zlib: %.2f\n",
                    bestSeconds(libdeflateIndex) / bestSeconds(oursBest), bestSeconds(zlibIndex) / bestSeconds(oursBest));
    }
    return failures == 0 ? 0 : 1;
}

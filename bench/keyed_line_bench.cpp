/*
 * Throughput of findKeyedLine on a 64 MiB settings text of short lines with
 * the match on its last line, beside memchr scanning the same text for a
 * byte it does not hold: the speed limit of one pass over the text.
 */
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "settings/settings.h"

namespace
{

const std::size_t textBytes = 64 * 1024 * 1024;
const char key[] = "DiaplyTimeout = ";

/* Lines like "Setting1234 = 5678", then the key line last. */
const std::string &settingsText()
{
    static std::string text;
    if (text.empty()) {
        const std::string last = std::string(key) + "30\n";
        text.reserve(textBytes);
        for (unsigned i = 0; text.size() + last.size() < textBytes; i++)
            text += "Setting" + std::to_string(i % 10000) + " = " + std::to_string(i) + "\n";
        text.resize(textBytes - last.size());
        text.back() = '\n';
        text += last;
    }
    return text;
}

void findKeyedLineOnLastLine(benchmark::State &state)
{
    const std::string &text = settingsText();
    char value[100];
    for (auto _ : state) {
        findKeyedLine(text.c_str(), key, 1, value, sizeof value);
        benchmark::DoNotOptimize(value);
    }
    if (std::strcmp(value, "30") != 0)
        state.SkipWithError("the key line was not found");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void memchrOverTheText(benchmark::State &state)
{
    const std::string &text = settingsText();
    for (auto _ : state) {
        const void *found = std::memchr(text.data(), '\1', text.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

BENCHMARK(findKeyedLineOnLastLine)->Unit(benchmark::kMillisecond);
BENCHMARK(memchrOverTheText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Guards against regressions of the pure functions that run once per list record or per
// package row. Absolute times depend on the machine; compare runs on the same machine only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/calendar.h"
#include "run/row_text.h"
#include "service/list_reply.h"

namespace {

void PutColumns(std::string& line, std::size_t first, const std::string& text) {
    line.replace(first - 1, text.size(), text);
}

// A full list reply: 21 records in their fixed columns, each ended by CR LF, as the status
// service sends it.
std::string FullListReply() {
    std::string body;
    for (int i = 0; i < 21; ++i) {
        std::string line(129, ' ');
        char text[64];
        std::snprintf(text, sizeof text, "GESTIONE MODULO %02d", i);
        PutColumns(line, 1, text);
        std::snprintf(text, sizeof text, "MODULO%02d.EXE", i);
        PutColumns(line, 51, text);
        std::snprintf(text, sizeof text, "%03d", i + 1);
        PutColumns(line, 101, text);
        std::snprintf(text, sizeof text, "%02d/%02d/2024", 1 + i, 1 + i % 12);
        PutColumns(line, 104, text);
        std::snprintf(text, sizeof text, "%8d", 1000 + i * 123457);
        PutColumns(line, 114, text);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", i, 2 * i, 59 - i);
        PutColumns(line, 122, text);
        body += line + "\r\n";
    }
    return body;
}

void BM_ListRecordsOfReply(benchmark::State& state) {
    const std::string body = FullListReply();
    if (morvane::ListRecordsOfReply(body).size() != 21) {
        state.SkipWithError("the reply did not decode into 21 records");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(morvane::ListRecordsOfReply(body));
    state.SetItemsProcessed(state.iterations() * 21);
}
BENCHMARK(BM_ListRecordsOfReply);

void BM_RowText(benchmark::State& state) {
    const std::string title = "GESTIONE MAGAZZINO";
    const morvane::CalendarDate date{2010, 10, 26};
    std::int32_t size = 123456;
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvane::RowText(title, date, size));
        ++size;
    }
}
BENCHMARK(BM_RowText);

void BM_TotalLabel(benchmark::State& state) {
    std::int64_t total = 43210987;
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvane::TotalLabel(total));
        ++total;
    }
}
BENCHMARK(BM_TotalLabel);

}  // namespace

BENCHMARK_MAIN();

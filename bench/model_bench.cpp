/*
 * Times the model's work on server data: arranging a folder list, and turning Email/get entries
 * into list rows. The inputs are synthetic and depend only on the requested count, so runs are
 * repeatable. Folders are copied afresh for each iteration, while the JSON benchmarks reuse one
 * input. The last benchmark takes its own clock readings, to set parsing plus row building against
 * a plain parse of the same text within one iteration.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "model.h"
#include "platform/json.h"

namespace {

using velmor::model::Folder;

// A realistic tree: the six role folders, then custom folders three levels deep with
// some shuffling, as a server lists them.
std::vector<Folder> folder_tree(std::size_t n) {
    std::vector<Folder> folders;
    const char* roles[] = {"Inbox", "Drafts", "Sent", "Archive", "Junk", "Trash"};
    for (int r = 0; r < 6; ++r) {
        Folder f;
        f.id = "role" + std::to_string(r);
        f.name = roles[r];
        // The index is cast straight to the enum, so the order of the names above must match the
        // order of the FolderRole values.
        f.role = velmor::model::FolderRole(r);
        folders.push_back(f);
    }
    for (std::size_t i = 6; i < n; ++i) {
        Folder f;
        f.id = "f" + std::to_string(i);
        // 7919 is prime and does not divide the sizes used here, so the names stay distinct but
        // come in scattered order: with n = 2000, folder 6 is "Project 1514" and folder 7 is
        // "Project 1433".
        f.name = "Project " + std::to_string((i * 7919) % n);
        // Rounds down to a multiple of 3: f7 and f8 get the parent f6, while f9 has none. As i
        // starts at 6, the parent is always a folder made by this loop.
        if (i % 3 != 0) f.parent_id = "f" + std::to_string(i - i % 3);
        f.sort_order = i % 5;
        folders.push_back(f);
    }
    // With an even count, i is even and its partner odd, so each pair is swapped once and the list
    // ends up reversed: f8 and f7 now come before their parent f6, and the role folders come last.
    for (std::size_t i = 0; i + 1 < folders.size(); i += 2) std::swap(folders[i], folders[folders.size() - 1 - i]);
    return folders;
}

void BM_ArrangeFolders(benchmark::State& state) {
    const auto tree = folder_tree(std::size_t(state.range(0)));
    for (auto _ : state) {
        // The call works on a mutable list, so each iteration needs a new copy in the unarranged
        // order; the pause keeps the copying out of the time.
        state.PauseTiming();
        auto folders = tree;
        state.ResumeTiming();
        velmor::model::arrange_folders(folders);
        benchmark::DoNotOptimize(folders.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrangeFolders)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// An Email/get list of the list-row properties, as a folder page asks for them.
std::string email_list(int n) {
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
        if (i) text += ",";
        auto s = std::to_string(i);
        text += R"({"id":"M)" + s + R"(","threadId":"T)" + s +
                R"(","mailboxIds":{"inbox":true,"label":false},)"
                R"("from":[{"name":"Sender )" +
                s + R"(","email":"sender)" + s +
                R"(@example.org"}],)"
                R"("to":[{"name":"Me","email":"me@example.org"},{"name":null,"email":"team@example.org"}],)"
                R"("subject":"  Re: quarterly report )" +
                s +
                R"( ","preview":"Thanks for the numbers, see the attached )"
                R"(sheet for the corrected totals of the second quarter",)"
                R"("receivedAt":"2026-03-09T14:05:)" +
                std::to_string(10 + i % 50) +
                R"(Z","keywords":{"$seen":true},)"
                R"("hasAttachment":false,"size":24817})";
    }
    return text + "]";
}

void BM_ReadEmailItems(benchmark::State& state) {
    // Parsed once before the loop, so only the conversion to summaries is timed. The list must
    // outlive the loop, which passes its address.
    const auto list = *velmor::json::parse(email_list(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::model::collect_message_summaries(velmor::json::elements(&list)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEmailItems)->Arg(1000)->Unit(benchmark::kMillisecond);

// A whole Email/get answer of list rows, as the server sends a folder page.
std::string email_get_answer(int rows) {
    std::string out = R"({"methodResponses":[["Email/get",{"accountId":"A1","state":"9","list":[)";
    for (int i = 0; i < rows; ++i) {
        if (i) out += ',';
        out +=
            R"({"id":"M)" + std::to_string(i) + R"(","threadId":"T)" + std::to_string(i / 3) +
            R"(","mailboxIds":{"inbox":true},"keywords":{"$seen":true},"receivedAt":"2025-01-06T09:00:00Z",)"
            R"("from":[{"name":"Carol Example","email":"carol@example.org"}],"to":[{"name":null,"email":"me@example.test"}],)"
            R"("subject":"Quarterly report )" +
            std::to_string(i) +
            R"(","preview":"Hello, this is the preview text of a message that is about as long as a real one.",)"
            R"("hasAttachment":false,"size":4096})";
    }
    return out + R"(],"notFound":[]},"0"]]})";
}

// Parsing an Email/get answer and reading it into list rows, then freeing both, beside the
// bare parse of the same bytes (and its freeing) in the same iterations; "x_parse" is the
// first over the second, "free_us" the part of the first that frees the rows.
void BM_EmailRowsBesideParse(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string body = email_get_answer(static_cast<int>(state.range(0)));
    std::chrono::duration<double> rows{0}, parse{0}, freeing{0};
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto parsed = velmor::json::parse(body);
            // A method response is a name, its arguments and a call id, hence index 1. The
            // reference points into parsed, which must stay alive while the rows are read.
            const auto& list = parsed->at("methodResponses").at(0).at(1).at("list");
            auto summaries = velmor::model::collect_message_summaries(velmor::json::elements(&list));
            benchmark::DoNotOptimize(summaries.data());
            auto read = Clock::now();
            // Destroys the rows while the parsed document still lives, so this share leaves out
            // the document's own freeing.
            summaries = {};
            freeing += Clock::now() - read;
        }
        // Taken after the block has closed, so the first figure includes freeing the document as
        // well.
        auto read = Clock::now();
        // The temporary result is destroyed at the end of this statement, so the second figure
        // also covers parse and freeing.
        benchmark::DoNotOptimize(boost::json::parse(body));
        auto end = Clock::now();
        // Only the first part counts as the iteration's time; UseManualTime below makes the
        // library use this value instead of its own clock.
        state.SetIterationTime(std::chrono::duration<double>(read - start).count());
        rows += read - start;
        parse += end - read;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_us"] = parse.count() / n * 1e6;
    state.counters["free_us"] = freeing.count() / n * 1e6;
    // A ratio of totals, so the iteration count cancels out: 3 s of rows over 2 s of parsing gives
    // 1.5.
    state.counters["x_parse"] = rows / parse;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmailRowsBesideParse)->Arg(50)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

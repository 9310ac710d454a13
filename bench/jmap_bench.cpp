// Reading full messages on one, two and four threads; one list page end to end over loopback.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "jmap.h"
#include "jmap/responses.h"
#include "model.h"
#include "platform/json.h"
#include "support/fake_jmap.h"

namespace {

// A full-message Email/get list: headers, a text and an HTML body of a few kilobytes, two
// attachments, as the reader fetches them.
boost::json::value full_message_list(int count) {
    // Thirty copies of a 73-character line make about 2 KB. It holds no quotes or backslashes, so
    // it can go into the JSON text unescaped.
    std::string paragraph;
    for (int i = 0; i < 30; ++i)
        paragraph += "This is a line of an ordinary message body, about as long as a real one. ";
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        // Doubled braces are literal ones to `fmt`. Field 0 is the message number, 1 its thread, 2
        // the minute and 3 the paragraph: message 65 is `M65` in thread `T16`, received at 09:05.
        // Four messages in a row share a thread, and the paragraph appears once in the text body
        // and twice in the HTML body.
        out += fmt::format(
            R"({{"id":"M{0}","threadId":"T{1}","mailboxIds":{{"inbox":true}},"keywords":{{"$seen":true}},)"
            R"("from":[{{"name":"Carol Example","email":"carol@example.org"}}],"to":[{{"name":null,"email":"me@example.test"}}],)"
            R"("cc":[{{"name":"Erin","email":"erin@example.com"}}],"replyTo":[],"subject":"Quarterly report {0}",)"
            R"("preview":"Hello, this is the preview","receivedAt":"2025-01-06T09:{2:02}:00Z","sentAt":"2025-01-06T09:00:00+01:00",)"
            R"("messageId":["m{0}@example.org"],"references":["m{1}@example.org"],"hasAttachment":true,)"
            R"("textBody":[{{"partId":"1","blobId":"B{0}a","type":"text/plain","size":2000}}],)"
            R"("htmlBody":[{{"partId":"2","blobId":"B{0}b","type":"text/html","size":4000}}],)"
            R"("bodyValues":{{"1":{{"value":"{3}","isTruncated":false}},"2":{{"value":"<html><body><p>{3}</p><p><b>{3}</b></p></body></html>","isTruncated":false}}}},)"
            R"("attachments":[{{"partId":"3","blobId":"B{0}c","type":"application/pdf","name":"report.pdf","size":40000,"disposition":"attachment"}},)"
            R"({{"partId":"4","blobId":"B{0}d","type":"image/png","name":"logo.png","size":400,"disposition":"inline","cid":"logo@example.org"}}],)"
            R"("header:List-Unsubscribe:all":[" <https://example.org/unsub/{0}>"],"header:List-Unsubscribe-Post:all":[" List-Unsubscribe=One-Click"],)"
            R"("header:Authentication-Results:all":[" mx.example.test; dkim=pass"],"header:DKIM-Signature:all":[" v=1; d=example.org"],)"
            R"("header:Disposition-Notification-To:asRaw":null}})",
            i, i / 4, i % 60, paragraph);
    }
    return *velmor::json::parse(out + "]");
}

// Arg: workers; 1 is the sequential read of the same list.
void BM_ReadFullMessages(benchmark::State& state) {
    // Built and parsed once outside the loop, so only the step from JSON values to message records
    // is timed.
    const boost::json::value list = full_message_list(1000);
    const auto entries = velmor::json::elements(&list);
    const auto workers = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // One worker takes the plain sequential call, so the base figure has no cost of starting
        // threads. The others pass the entries per worker, rounded up so that no remainder is left
        // over: 1000 entries give 500 for two workers and 250 for four.
        auto messages = workers == 1
                            ? velmor::model::collect_mail_messages(entries)
                            : velmor::jmap::parse_emails_parallel(entries, (entries.size() + workers - 1) / workers,
                                                                  velmor::model::DisplayMarkup::built);
        benchmark::DoNotOptimize(messages);
        // Freeing the records is the caller's later work, not the reading.
        state.PauseTiming();
        // Must happen while the clock is paused: `messages` goes out of scope at the end of the
        // loop body, when timing runs again, and would free its records there.
        messages.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
// Real time is needed because the work may run on other threads, which the calling thread's CPU
// time leaves out.
BENCHMARK(BM_ReadFullMessages)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page of 50 conversations: the request, the loopback fake server's answer, the rows.
void BM_ListPageEndToEnd(benchmark::State& state) {
    velmor::test::FakeJmapServer server;
    server.add_mailbox({"inbox", "Inbox", "inbox", "", 0});
    // Two messages share each thread, so 120 messages make 60 conversations: enough to fill the
    // page of 50 and leave some over.
    for (int i = 0; i < 120; ++i) {
        velmor::test::FakeEmail email;
        email.id = "M" + std::to_string(i);
        email.thread_id = "T" + std::to_string(i / 2);
        email.mailbox_ids = {"inbox"};
        // Each message is one hour later than the one before, so no two dates tie: message 0 falls
        // on 1 January at 00:00 and message 119 on 5 January at 23:00.
        email.received_at = fmt::format("2025-01-{:02}T{:02}:00:00Z", 1 + i / 24, i % 24);
        email.subject = "Quarterly report " + std::to_string(i);
        email.preview = "Hello, this is the preview text of a message that is about as long as a real one.";
        server.add_email(std::move(email));
    }
    auto client = velmor::test::client_for(server);
    for (auto _ : state) {
        auto page = velmor::jmap::list_folder(*client, "inbox", std::nullopt, false, {}, 0, std::nullopt);
        // A short page would mean less work per iteration and a figure that cannot be compared, so
        // it is reported as an error.
        if (!page || page->items.size() != 50) state.SkipWithError("the page did not come back whole");
        benchmark::DoNotOptimize(page);
    }
    client.reset();
}
// Real time includes the wait for the fake server's answer, which the calling thread's CPU time
// would miss.
BENCHMARK(BM_ListPageEndToEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// A broken network and a misbehaving web server, played by the local status service's fault
// switches, against each of the program's requests: the list request, the details request,
// the two reports and the package download. Each fault leads to the outcome the run's rules
// give, within the (shortened) time-outs, and loses nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "reliability/reliability_support.h"
#include "core/calendar.h"
#include "core/texts.h"
#include "service/status_requests.h"

namespace morvane::test {
namespace {

using std::chrono::milliseconds;
using tools::Fault;

enum class Request { List, Details, NoUpdateReport, InstallReport, Download };

enum class Outcome {
    Offered,           // the check shows the candidates
    OfferedFirstOnly,  // the body was cut before the last record's line feed
    Interrupted,       // the list request got no reply: "Collegamento interrotto Ripetere"
    NoUpdate,          // the reply carried no data: the run ends as one without updates
    DetailsShown,
    DetailsShownCut,   // the text less the bytes the server did not announce
    DetailsShownPage,  // the server's error page, shown as the details text
    DetailsFailed,     // the operator is told; nothing else changes
    Installed,
    FailedDownload,
    FailedExtraction,
};

struct FaultCase {
    Request request;
    const char* name;
    Fault fault;
    Outcome outcome;
};

const char* RequestName(Request r);

void PrintTo(const FaultCase& c, std::ostream* out) { *out << RequestName(c.request) << " " << c.name; }

const char* RequestName(Request r) {
    switch (r) {
        case Request::List: return "List";
        case Request::Details: return "Details";
        case Request::NoUpdateReport: return "NoUpdateReport";
        case Request::InstallReport: return "InstallReport";
        case Request::Download: return "Download";
    }
    return "?";
}

// Longer than the shortened time-outs, and the pieces of a stalled body further apart.
const Fault kDelayBeyond = Fault::Delay(milliseconds(3000));
const Fault kDelayWithin = Fault::Delay(milliseconds(200));
const Fault kDripWithin = Fault::Drip(48, milliseconds(2));
const Fault kDripStalled = Fault::Drip(1, milliseconds(1500));

std::vector<FaultCase> AllCases() {
    std::vector<FaultCase> cases;
    struct Row {
        const char* name;
        Fault fault;
        Outcome list, details, download;
    };
    using O = Outcome;
    const std::vector<Row> rows = {
        {"DelayBeyondTimeout", kDelayBeyond, O::Interrupted, O::DetailsFailed, O::FailedDownload},
        {"DelayWithinTimeout", kDelayWithin, O::Offered, O::DetailsShown, O::Installed},
        {"DripWithinTimeout", kDripWithin, O::Offered, O::DetailsShown, O::Installed},
        {"DripStalled", kDripStalled, O::Interrupted, O::DetailsFailed, O::FailedDownload},
        {"CloseMidBodyWithLength", Fault::CloseWithLength(40), O::Interrupted, O::DetailsFailed,
         O::FailedDownload},
        {"CloseMidBodyWithoutLength", Fault::CloseWithoutLength(40), O::Interrupted,
         O::DetailsFailed, O::FailedDownload},
        {"LengthAnnouncedTooLong", Fault::WrongLength(100), O::Interrupted, O::DetailsFailed,
         O::FailedDownload},
        // The client reads what was announced: a list loses its last line, a details text its
        // last byte, an archive its end, which the extraction then refuses.
        {"LengthAnnouncedTooShort", Fault::WrongLength(-1), O::OfferedFirstOnly,
         O::DetailsShownCut, O::FailedExtraction},
        {"Status500WithHtml", Fault::Status500(), O::NoUpdate, O::DetailsShownPage,
         O::FailedDownload},
        {"Status404WithHtml", Fault::Status404(), O::NoUpdate, O::DetailsShownPage,
         O::FailedDownload},
        {"RedirectLoop", Fault::RedirectLoop(), O::Interrupted, O::DetailsFailed,
         O::FailedDownload},
        // Over the 8 MiB a status reply may have. A download has no such bound: an endless
        // package is the full disk of the disk fault tests.
        {"EndlessBody", Fault::EndlessBody(), O::Interrupted, O::DetailsFailed, O::Installed},
    };
    for (const Row& r : rows) {
        cases.push_back({Request::List, r.name, r.fault, r.list});
        cases.push_back({Request::Details, r.name, r.fault, r.details});
        // The replies to the reports are never looked at: whatever happens to them, the run
        // goes on as if they had been answered.
        cases.push_back({Request::NoUpdateReport, r.name, r.fault, O::NoUpdate});
        cases.push_back({Request::InstallReport, r.name, r.fault, O::Installed});
        if (r.fault.kind != tools::FaultKind::EndlessBody)
            cases.push_back({Request::Download, r.name, r.fault, r.download});
    }
    return cases;
}

const std::string kDetails = "Note di rilascio\r\nversione 3.0.22: nuova stampa";
const std::string kNewProgram = "the new program";

// The faults that cut a body the server announced with a validator and a length.
bool CutByTheLine(const Fault& fault) {
    using K = tools::FaultKind;
    return fault.kind == K::CloseWithLength || fault.kind == K::WrongLength ||
           fault.kind == K::Drip;
}

void ExpectOnlyAKeptPartial(const LiveRun& run, bool kept) {
    const auto temp = Contents(run.host.workRoot + "/Temp");
    if (!kept) {
        EXPECT_EQ(temp, (std::map<std::string, std::string>{}));
        return;
    }
    std::vector<std::string> names;
    for (const auto& [name, content] : temp) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".morvane-partial", ".morvane-partial/GESTIONE.zip",
                                               ".morvane-partial/GESTIONE.zip.record"}));
}

class NetworkFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    NetworkFaultTest() : m_run(Offers()) {
        const bool nothingNewer = GetParam().request == Request::NoUpdateReport;
        const DateTime local = nothingNewer ? DateTime{{2030, 1, 1}, {}} : DateTime{{2020, 1, 1}, {}};
        WriteBytes(m_run.host.hostRoot + "/Upgrade/Gestione.exe", "the old program");
        WriteBytes(m_run.host.hostRoot + "/Upgrade/Magazzino.exe", "the old stock program");
        SetLastChangeLocal(m_run.host.hostRoot + "/Upgrade/Gestione.exe", local);
        SetLastChangeLocal(m_run.host.hostRoot + "/Upgrade/Magazzino.exe", local);
        m_upgradeBefore = Contents(m_run.host.hostRoot + "/Upgrade");
    }

    static std::vector<Offer> Offers() {
        Offer gestione{"GESTIONE", "Gestione.exe", "007"};
        gestione.archive = {{"Gestione.exe", kNewProgram},
                            {"Bin/", ""},
                            {"Bin/stampa.dll", RandomBytes(3000, 7)}};
        gestione.details = kDetails;
        Offer magazzino{"MAGAZZINO", "Magazzino.exe", "012"};
        magazzino.archive = {{"Magazzino.exe", "the new stock program"}};
        return {gestione, magazzino};
    }

    // The request line the service sees for a URL of the program.
    std::string Target(const std::string& url) const {
        const std::string origin = "http://127.0.0.1:" + std::to_string(m_run.service->port());
        return url.substr(origin.size());
    }

    std::string TargetOf(Request r) const {
        const std::string& base = m_run.session->settings.QueryServiceUrl;
        switch (r) {
            case Request::List: return Target(ListRequestUrl(base, "ABCD"));
            case Request::Details: return Target(DetailsRequestUrl(base, 7, {2020, 1, 1}));
            case Request::NoUpdateReport: return Target(NoUpdateReportUrl(base, "ABCD"));
            case Request::InstallReport: return Target(InstallReportUrl(base, "ABCD", "007"));
            case Request::Download: return "/MorvaneFtp/GESTIONE.zip";
        }
        return {};
    }

    void ExpectNothingLost() {
        EXPECT_EQ(Contents(m_run.host.hostRoot + "/Upgrade"), m_upgradeBefore);
        EXPECT_FALSE(std::filesystem::exists(m_run.AutoUpdateSet()));
        EXPECT_TRUE(m_run.Requests("TIPO=S").empty());
    }

    ShortTimeouts m_timeouts;
    LiveRun m_run;
    std::map<std::string, std::string> m_upgradeBefore;
};

TEST_P(NetworkFaultTest, EndsAsTheRulesSayWithinTheTimeoutsAndLosesNothing) {
    const FaultCase& c = GetParam();
    LiveRun& run = m_run;
    FakeWindow& w = run.window;
    run.service->setFault(TargetOf(c.request), c.fault);
    run.Load();

    const auto started = std::chrono::steady_clock::now();
    std::optional<int> ended = run.Check();
    if (!ended && c.request == Request::Details) ended = ExitStatusOf([&] { run.program->OnDettagliClick(0); });
    if (!ended && c.request != Request::List && c.request != Request::Details) ended = run.Install();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Every wait is bounded by one shortened time-out; two requests at most meet the fault,
    // but a download cut by the line is tried four times.
    const int tries = c.request == Request::Download ? 5 : 3;
    EXPECT_LT(elapsed, tries * ShortTimeouts::kTimeout + std::chrono::seconds(3));
    ASSERT_FALSE(run.Requests(TargetOf(c.request)).empty()) << "the fault was never met";

    switch (c.outcome) {
        case Outcome::Offered:
        case Outcome::OfferedFirstOnly: {
            EXPECT_FALSE(ended.has_value());
            EXPECT_EQ(w.rows[0].caption.substr(0, 8), "GESTIONE");
            const bool second = c.outcome == Outcome::Offered;
            EXPECT_EQ(w.rows[1].caption.empty(), !second);
            EXPECT_TRUE(w.enabled(CommandId::Command1));
            ExpectNothingLost();
            break;
        }
        case Outcome::Interrupted:
            EXPECT_FALSE(ended.has_value());
            EXPECT_EQ(w.log.back(), texts::kInterrupted);
            EXPECT_EQ(run.session->v.RunState, kStateIdle);
            EXPECT_FALSE(w.running(TimerId::Timer1));
            EXPECT_EQ(w.label(LabelId::Label4), "");
            EXPECT_TRUE(w.rows[0].caption.empty());
            EXPECT_TRUE(w.messageBoxes.empty());
            EXPECT_TRUE(run.Requests("TIPO=C").empty()) << "a failed check was reported";
            ExpectNothingLost();
            break;
        case Outcome::NoUpdate:
            EXPECT_EQ(ended, std::optional<int>(kExitNormal));
            EXPECT_TRUE(run.Logged(texts::kNoUpdate));
            EXPECT_EQ(w.messageBoxes, std::vector<std::string>{texts::kNothingToDownload});
            EXPECT_FALSE(run.Requests("TIPO=C").empty());
            EXPECT_EQ(ReadTextFile(run.AutoUpdateSet()), std::optional<std::string>("26/10/2010,1\r\n"));
            EXPECT_EQ(Contents(run.host.hostRoot + "/Upgrade/Bin"), (std::map<std::string, std::string>{}));
            break;
        case Outcome::DetailsShown:
        case Outcome::DetailsShownCut:
        case Outcome::DetailsShownPage: {
            EXPECT_FALSE(ended.has_value());
            ASSERT_EQ(w.shownDetails.size(), 1u);
            EXPECT_EQ(w.shownDetails[0].first, "GESTIONE");
            const std::string& text = w.shownDetails[0].second;
            if (c.outcome == Outcome::DetailsShown) {
                EXPECT_EQ(text, kDetails);
            } else if (c.outcome == Outcome::DetailsShownCut) {
                EXPECT_EQ(text, kDetails.substr(0, kDetails.size() - 1));
            } else {
                EXPECT_EQ(text.rfind("<html>", 0), 0u) << text;
            }
            EXPECT_TRUE(w.messageBoxes.empty());
            ExpectNothingLost();
            break;
        }
        case Outcome::DetailsFailed:
            EXPECT_FALSE(ended.has_value());
            EXPECT_TRUE(w.shownDetails.empty());
            EXPECT_EQ(w.messageBoxes, std::vector<std::string>{texts::kDetailsFailed});
            // The rows and the buttons are as the check left them.
            EXPECT_EQ(w.rows[0].value, 1);
            EXPECT_TRUE(w.enabled(CommandId::Command1));
            ExpectNothingLost();
            break;
        case Outcome::Installed:
            EXPECT_EQ(ended, std::optional<int>(kExitNormal));
            EXPECT_EQ(w.rows[0].color, RowColor::Installed);
            EXPECT_EQ(w.rows[1].color, RowColor::Installed);
            EXPECT_EQ(ReadTextFile(run.host.hostRoot + "/Upgrade/Gestione.exe"), kNewProgram);
            EXPECT_TRUE(std::filesystem::exists(run.host.hostRoot + "/Upgrade/Bin/stampa.dll"));
            EXPECT_EQ(w.messageBoxes, std::vector<std::string>{texts::kUpdateFinished});
            EXPECT_EQ(ReadTextFile(run.AutoUpdateSet()), std::optional<std::string>("26/10/2010,1\r\n"));
            break;
        case Outcome::FailedDownload:
            EXPECT_FALSE(ended.has_value());
            EXPECT_TRUE(run.Logged(std::string(texts::kDownloadErrorPrefix) + "GESTIONE"));
            EXPECT_EQ(w.log.back(), texts::kInterrupted);
            EXPECT_EQ(run.session->v.RunState, kStateIdle);
            EXPECT_EQ(w.rows[0].color, RowColor::InWork);
            EXPECT_EQ(w.rows[0].value, 1);
            EXPECT_TRUE(w.messageBoxes.empty());
            // No archive stays under its name; a body cut by the line is kept aside, with
            // its record, for the next run to take up, and is retried first.
            ExpectOnlyAKeptPartial(run, CutByTheLine(c.fault));
            {
                // A failure of the line is retried three times; an answer of the server never.
                using K = tools::FaultKind;
                const bool answered = c.fault.kind == K::Status500 ||
                                      c.fault.kind == K::Status404 ||
                                      c.fault.kind == K::RedirectLoop;
                const std::vector<milliseconds> retried{milliseconds(1000), milliseconds(2000),
                                                        milliseconds(4000)};
                EXPECT_EQ(run.pauses, answered ? std::vector<milliseconds>{} : retried);
                // The retries after a cut ask for the rest of what was kept.
                EXPECT_EQ(run.Requests("Range: bytes=").empty(), !CutByTheLine(c.fault));
            }
            ExpectNothingLost();
            break;
        case Outcome::FailedExtraction:
            EXPECT_FALSE(ended.has_value());
            EXPECT_TRUE(run.Logged(std::string(texts::kExtractPrefix) + "GESTIONE" + texts::kExtractFailedSuffix));
            EXPECT_EQ(w.messageBoxes, std::vector<std::string>{texts::kUpdateNotFinished});
            EXPECT_EQ(w.rows[0].color, RowColor::Failed);
            EXPECT_EQ(run.session->v.RunState, kStateIdle);
            ExpectNothingLost();
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, NetworkFaultTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(RequestName(info.param.request)) + "_" + info.param.name;
                         });

// A finite status reply announced at over 8 MiB is refused before it is read, and the run
// stops as one whose list request failed.
TEST(OversizedReply, ListOfMoreThanEightMebibytesIsAFailedRequest) {
    ShortTimeouts timeouts;
    std::string list;
    const std::string line = ListLine("GESTIONE", "Gestione.exe", "007", "15/03/2024", 100) + "\r\n";
    while (list.size() <= CurlHttpClient::kMaxReplyBytes) list += line;
    LiveRun run({}, list);
    run.Load();

    EXPECT_FALSE(run.Check().has_value());

    EXPECT_EQ(run.window.log.back(), texts::kInterrupted);
    EXPECT_TRUE(run.window.rows[0].caption.empty());
    EXPECT_TRUE(run.Requests("TIPO=C").empty());
    EXPECT_FALSE(std::filesystem::exists(run.AutoUpdateSet()));
}

// Nothing listens any more where the service was: every request fails outright at once.
TEST(ServiceUnreachable, ListRequestStopsTheRunAndADownloadFails) {
    ShortTimeouts timeouts;
    {
        LiveRun run({{"GESTIONE", "Gestione.exe", "007"}});
        run.Load();
        run.service->stop();
        EXPECT_FALSE(run.Check().has_value());
        EXPECT_EQ(run.window.log.back(), texts::kInterrupted);
        EXPECT_FALSE(std::filesystem::exists(run.AutoUpdateSet()));
    }
    {
        Offer offer{"GESTIONE", "Gestione.exe", "007"};
        offer.archive = {{"Gestione.exe", kNewProgram}};
        LiveRun run({offer});
        run.Load();
        ASSERT_FALSE(run.Check().has_value());
        run.service->stop();
        EXPECT_FALSE(run.Install().has_value());
        EXPECT_TRUE(run.Logged(std::string(texts::kDownloadErrorPrefix) + "GESTIONE"));
        EXPECT_EQ(run.window.log.back(), texts::kInterrupted);
        EXPECT_EQ(Contents(run.host.workRoot + "/Temp"), (std::map<std::string, std::string>{}));
        EXPECT_FALSE(std::filesystem::exists(run.host.hostRoot + "/Upgrade/Gestione.exe"));
    }
}

}  // namespace
}  // namespace morvane::test

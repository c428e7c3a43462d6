/*
 * Runs the update program from the list request to the extracted files, with the real HTTP,
 * transfer and libzip adapters against a local status service, while the window, the date and the
 * waits are replaced. A test fills the vendor's folder, starts the service and then drives the
 * program through load, check and install, in that order. What happened is read from the fake
 * window, from the requests the service recorded and from the files in the host's folders. The
 * cases run from a plain check to a full install, a damaged archive and failed downloads.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "extract/libzip/libzip_extractor.h"
#include "fault.h"
#include "core/calendar.h"
#include "core/run_lock.h"
#include "run/package_lock.h"
#include "run/update_program.h"
#include "service/curl/curl_file_transfer.h"
#include "service/curl/curl_http_client.h"
#include "status_service.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::HostInstallation;
using tools::StatusService;

// The stamp is local time. It becomes the entry's time and, once extracted, the file's, which a
// later check compares with the manifest.
struct ZipEntry {
    std::string name;
    std::string content;
    DateTime stamp;
};

// Returns void because the ASSERT_ macros leave a function with a plain return. ZIP_TRUNCATE
// replaces an archive already at the path.
void MakeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const ZipEntry& e : entries) {
        // libzip reads the buffer only at zip_close: entries outlives it.
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        // libzip takes a moment in time, so the local stamp is converted first; one that cannot be
        // converted fails the test.
        const std::optional<std::time_t> moment = MomentFromLocal(e.stamp);
        ASSERT_TRUE(moment.has_value());
        ASSERT_EQ(zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), *moment, 0), 0);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// The vendor's side: a folder with the manifest, the archives and the details texts, served by
// the local status service.
struct Vendor {
    // Made before the service and removed after it, by the order of declaration.
    test::ScratchFolder folder;
    std::unique_ptr<StatusService> service;

    // One manifest line: name, local file, code, date, time; the size is the archive's.
    void Offer(const std::vector<std::vector<std::string>>& lines) {
        std::string manifest;
        for (const auto& fields : lines) {
            // The tab goes in front of every field but the first, so an empty field keeps its
            // column: "10:15:00", "", "g.txt" gives two tabs in a row. Fields at the end may
            // simply be left out.
            for (std::size_t i = 0; i < fields.size(); ++i)
                manifest += (i > 0 ? "\t" : "") + fields[i];
            manifest += "\n";
        }
        test::WriteBytes(folder.path() / "manifest.tsv", manifest);
    }
    // Kept apart from construction so that a test can fill the folder first. Requests, stop and
    // setFault go through this pointer, so they need Start to have run.
    void Start() { service = std::make_unique<StatusService>(folder.path()); }
    std::vector<std::string> Requests() const { return service->requests(); }
};

// The logic on a host installation, wired to the real adapters and the fake window.
struct LiveRun {
    test::FakeWindow window;
    CurlHttpClient http;
    CurlFileTransfer transfer;
    LibzipExtractor extractor;
    std::vector<std::string> diagnostics;
    Session session;
    UpdateProgram program;

    // The session gets no signature check and, unlike the differential tests, no range fetcher, so
    // archives come whole. The wait function returns at once, so waits cost a test no time.
    LiveRun(const HostInstallation& host, const StatusService& service)
        : session{window,
                  http,
                  transfer,
                  extractor,
                  Settings{service.queryServiceUrl(), service.downloadBaseUrl()},
                  host.currentDirectory,
                  [] { return test::kTestToday; },
                  [this](const std::string& text) { diagnostics.push_back(text); },
                  SharedValues{},
                  true,
                  nullptr,
                  [](std::chrono::milliseconds) {}},
          program(session) {
        // The fake window calls back into this very object, so a LiveRun must not be copied or
        // moved.
        window.events = &program;
    }

    void Load(const std::vector<std::string>& args = {}) {
        // The pointers lead into args, which outlives the call. No program name stands in front:
        // {"1"} arrives as a count of 1 with "1" at index 0.
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        ASSERT_EQ(ExitStatusOf([&] { program.OnLoad(static_cast<int>(argv.size()), argv.data()); }),
                  std::nullopt);
    }

    // Avvia and the check's one tick, as the operator starts it.
    std::optional<int> Check() {
        // An empty result means that the program stays open, with packages to install or after a
        // broken connection; a status means that it ended, as when nothing is newer.
        program.OnCommand4Click();
        return ExitStatusOf([&] { program.OnTimer1Tick(); });
    }

    // Stops at the first exit. An empty result after maxTicks means the program is still open,
    // which the failure tests expect of an interactive run.
    std::optional<int> Install(int maxTicks) {
        program.OnCommand1Click();
        for (int i = 0; i < maxTicks; ++i)
            if (auto ended = ExitStatusOf([&] { program.OnTimer2Tick(); })) return ended;
        return std::nullopt;
    }
};

std::map<std::string, std::string> ContentsOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // The run lock's file stays in the upgrade folder by design, and a package's lock file
        // beside its archive in the download folder; only their holds go.
        if (name == kRunLockFileName) continue;
        // Only a name directly below root is skipped; a file with that ending deeper in the tree
        // would still show up in a comparison.
        if (name.find('/') == std::string::npos && name.ends_with(kPackageLockSuffix)) continue;
        out[name] = entry.is_regular_file() ? test::ReadTextFile(entry.path()).value_or("?")
                                            : std::string("<folder>");
    }
    return out;
}

// These stamps repeat the date and time of the manifest lines in the whole-run test; MORVANE's
// line has no time, so its stamp is midnight. If they differed, the second run there could find a
// package newer again.
const DateTime kGestioneStamp{{2010, 10, 26}, {10, 15, 0}};
const DateTime kPayrollStamp{{2010, 10, 20}, {8, 30, 0}};
const DateTime kMorvaneStamp{{2010, 10, 22}, {0, 0, 0}};
// What the installed copies carry before the run.
const DateTime kOldStamp{{2009, 5, 4}, {12, 0, 0}};

TEST(LiveCheckTest, OffersOnlyNewerPackagesAndShowsTheirDetails) {
    HostInstallation host;
    test::WriteBytes(host.upgradeFolder() + "m.exe", "installed");
    // The installed m.exe is of 20/10/2010 and the one offered of 15/10/2010, so MAGAZZINO must be
    // left out. The other two have no installed file and are offered, even CONTABILITA with its
    // date in 2001.
    test::SetLastChangeLocal(host.upgradeFolder() + "m.exe", {{2010, 10, 20}, {0, 0, 0}});
    Vendor vendor;
    vendor.Offer({{"GESTIONE", "g.exe", "001", "26/10/2010", "10:15:00", "", "g.txt"},
                  {"MAGAZZINO", "m.exe", "002", "15/10/2010"},
                  {"CONTABILITA", "c.exe", "003", "02/01/2001", "", "", "c.txt"}});
    MakeZip(vendor.folder.path() / "GESTIONE.zip", {{"g.exe", "new program", kGestioneStamp}});
    MakeZip(vendor.folder.path() / "CONTABILITA.zip", {{"c.exe", "new", kGestioneStamp}});
    test::WriteBytes(vendor.folder.path() / "c.txt", "  Correzioni al bilancio.\r\n");
    vendor.Start();
    LiveRun run(host, *vendor.service);
    run.Load();

    ASSERT_EQ(run.Check(), std::nullopt);

    // The package left out leaves no gap: CONTABILITA, third in the manifest, takes row 1, and row
    // 2 stays blank.
    EXPECT_EQ(run.session.v.table.PgmName[0], "GESTIONE");
    EXPECT_EQ(run.session.v.table.PgmName[1], "CONTABILITA");
    EXPECT_EQ(run.session.v.table.PgmName[2], "");
    EXPECT_EQ(run.window.rows[1].codPgm, "003");
    // The manifest line leaves the size field empty, so the size shown has to come from the
    // archive itself.
    const auto gestioneSize =
        static_cast<std::int32_t>(fs::file_size(vendor.folder.path() / "GESTIONE.zip"));
    EXPECT_EQ(run.session.v.table.PgmSize[0], gestioneSize);
    EXPECT_TRUE(run.window.enabled(CommandId::Command1));

    // Rows count from zero, so 1 is CONTABILITA. Its text loses the two leading spaces but keeps
    // its line end.
    run.program.OnDettagliClick(1);
    ASSERT_EQ(run.window.shownDetails.size(), 1u);
    EXPECT_EQ(run.window.shownDetails[0].first, "CONTABILITA");
    EXPECT_EQ(run.window.shownDetails[0].second, "Correzioni al bilancio.\r\n");
    // The details are asked for only on the click, hence one such request, and GESTIONE's missing
    // g.txt does no harm. The code 003 goes out as the number 3 here, while an install report
    // keeps it as written.
    EXPECT_EQ(vendor.Requests(), (std::vector<std::string>{
                                     "GET /MorvaneFtp.asp?ID=ABCD&CODT=A",
                                     "GET /MorvaneFtp.asp?CODP=3&CODT=M&TIPO=V&DATP=01/01/2001"}));
}

TEST(LiveCheckTest, ServiceOutOfReachStopsTheRunAsInterrupted) {
    HostInstallation host;
    Vendor vendor;
    vendor.Offer({{"GESTIONE", "g.exe", "001", "26/10/2010"}});
    vendor.Start();
    LiveRun run(host, *vendor.service);
    // Stopped only once it is surely listening, so the list request finds the port closed.
    ASSERT_FALSE(run.http.OpenUrl(vendor.service->queryServiceUrl() + "?CODT=L").failed);
    vendor.service->stop();
    run.Load();

    // A failed check does not end the program: it goes back to idle, so the operator can try
    // again.
    ASSERT_EQ(run.Check(), std::nullopt);

    EXPECT_EQ(run.window.log, (std::vector<std::string>{"Ricezione Status in corso...Attendere",
                                                        "Collegamento interrotto Ripetere"}));
    EXPECT_EQ(run.session.v.RunState, kStateIdle);
    // No check was completed, so none is recorded.
    EXPECT_FALSE(fs::exists(host.upgradeFolder() + "AutoUpdate.set"));
}

// Three packages, one of them the program itself: installed, reported, recorded, and on the
// next run nothing is newer, since the extracted files carry the packages' stamps.
TEST(LiveInstallTest, WholeRunInstallsReportsAndRecords) {
    HostInstallation host;
    // GESTIONE.exe is absent from the expected tree below: the install takes it away although the
    // new archive does not hold it. keep.txt, which belongs to no package, must stay.
    test::WriteBytes(host.upgradeFolder() + "GESTIONE.exe", "old gestione");
    test::WriteBytes(host.upgradeFolder() + "PAYROLL.exe", "old payroll");
    test::SetLastChangeLocal(host.upgradeFolder() + "PAYROLL.exe", kOldStamp);
    test::WriteBytes(host.upgradeFolder() + "keep.txt", "untouched");
    Vendor vendor;
    // The space in "PAY ROLL" is dropped for the archive's name, PAYROLL.zip, and the one in the
    // code " 12" must reach the service as %20.
    vendor.Offer({{"GESTIONE", "gestione.dat", "001", "26/10/2010", "10:15:00"},
                  {"PAY ROLL", "PAYROLL.exe", " 12", "20/10/2010", "08:30:00"},
                  {"MORVANE", "morvane.dat", "003", "22/10/2010"}});
    MakeZip(vendor.folder.path() / "GESTIONE.zip",
            {{"gestione.dat", "data", kGestioneStamp},
             {"Report/Stampe/fattura.rpt", "report", kGestioneStamp}});
    MakeZip(vendor.folder.path() / "PAYROLL.zip", {{"PAYROLL.exe", "new payroll", kPayrollStamp}});
    MakeZip(vendor.folder.path() / "MORVANE.zip", {{"morvane.dat", "core", kMorvaneStamp}});
    vendor.Start();
    {
        LiveRun run(host, *vendor.service);
        run.Load();
        ASSERT_EQ(run.Check(), std::nullopt);
        EXPECT_EQ(run.Install(30), kExitNormal);

        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(run.window.rows[static_cast<std::size_t>(r)].color, RowColor::Installed);
        // The second box appears because MORVANE, the program itself, is among the packages.
        EXPECT_EQ(
            run.window.messageBoxes,
            (std::vector<std::string>{"Aggiornamento Terminato", "Morvane deve essere riavviato"}));
        // The record says only how each package came: whole, as there was no earlier archive.
        ASSERT_EQ(run.diagnostics.size(), 3u);
        for (const std::string& line : run.diagnostics)
            EXPECT_NE(line.find(" bytes, the whole archive"), std::string::npos) << line;
    }
    const std::map<std::string, std::string> upgrade = ContentsOf(host.upgradeFolder());
    const std::map<std::string, std::string> expected{
        {"AutoUpdate.set", "26/10/2010,1\r\n"},
        {"PAYROLL.exe", "new payroll"},
        {"Report", "<folder>"},
        {"Report/Stampe", "<folder>"},
        {"Report/Stampe/fattura.rpt", "report"},
        {"Uid.set", "\"ABCD1234\",\"X\"\r\n"},
        {"gestione.dat", "data"},
        {"keep.txt", "untouched"},
        {"morvane.dat", "core"},
    };
    EXPECT_EQ(upgrade, expected);
    // Each package is downloaded and reported before the next download starts, so a failure later
    // on leaves the earlier ones installed and known to the service.
    EXPECT_EQ(
        vendor.Requests(),
        (std::vector<std::string>{
            "GET /MorvaneFtp.asp?ID=ABCD&CODT=A", "GET /MorvaneFtp/GESTIONE.zip",
            "GET /MorvaneFtp.asp?ID=ABCD&CODT=L&TIPO=S&CODP=001", "GET /MorvaneFtp/PAYROLL.zip",
            "GET /MorvaneFtp.asp?ID=ABCD&CODT=L&TIPO=S&CODP=%2012", "GET /MorvaneFtp/MORVANE.zip",
            "GET /MorvaneFtp.asp?ID=ABCD&CODT=L&TIPO=S&CODP=003"}));

    // A fresh program on the same host and service, so what it knows comes from the files the
    // first run left. It ends during the check, before any install.
    LiveRun again(host, *vendor.service);
    again.Load();
    EXPECT_EQ(again.Check(), kExitNormal);
    EXPECT_EQ(again.window.messageBoxes,
              std::vector<std::string>{"Non ci sono aggiornamenti da scaricare"});
}

TEST(LiveInstallTest, DamagedArchiveLeavesTheUpgradeFolderAsItWas) {
    // The same damage has two outcomes: an automatic run ends with a status and shows no box, an
    // interactive one tells the operator and stays open.
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic" : "interactive");
        HostInstallation host;
        test::WriteBytes(host.upgradeFolder() + "PAYROLL.exe", "old payroll");
        test::SetLastChangeLocal(host.upgradeFolder() + "PAYROLL.exe", kOldStamp);
        Vendor vendor;
        vendor.Offer({{"PAYROLL", "PAYROLL.exe", "001", "20/10/2010"}});
        // Built under a name the manifest does not offer, so only the half written below is ever
        // downloaded.
        MakeZip(vendor.folder.path() / "good.zip",
                {{"PAYROLL.exe", "new payroll", kPayrollStamp},
                 {"Report/cedolino.rpt", "report", kPayrollStamp}});
        // A download cut short on the vendor's side: the archive's directory is missing.
        const std::string whole = test::ReadTextFile(vendor.folder.path() / "good.zip").value();
        test::WriteBytes(vendor.folder.path() / "PAYROLL.zip",
                            whole.substr(0, whole.size() / 2));
        vendor.Start();
        // Taken before the run, so the comparison at the end covers both sides: the old
        // PAYROLL.exe is still there, and neither the Report folder nor a record of the run was
        // added.
        const std::map<std::string, std::string> before = ContentsOf(host.upgradeFolder());

        LiveRun run(host, *vendor.service);
        run.Load(automatic ? std::vector<std::string>{"1"} : std::vector<std::string>{});
        std::optional<int> ended;
        // With the argument "1" neither button is pressed; the timers alone carry the run through
        // check and install.
        if (automatic) {
            ASSERT_EQ(ExitStatusOf([&] { run.program.OnTimer1Tick(); }), std::nullopt);
            for (int i = 0; i < 5 && !ended; ++i)
                ended = ExitStatusOf([&] { run.program.OnTimer2Tick(); });
            EXPECT_EQ(ended, kExitExtractionFailed);
            EXPECT_TRUE(run.window.messageBoxes.empty());
        } else {
            ASSERT_EQ(run.Check(), std::nullopt);
            EXPECT_EQ(run.Install(5), std::nullopt);
            EXPECT_EQ(run.window.messageBoxes,
                      std::vector<std::string>{"Aggiornamento NON terminato Ripetere"});
        }
        EXPECT_EQ(run.window.rows[0].color, RowColor::Failed);
        EXPECT_NE(run.session.v.UnzipResult, 0);
        EXPECT_EQ(ContentsOf(host.upgradeFolder()), before);
        EXPECT_TRUE(run.window.log.back().find("NON Eseguito") != std::string::npos);
        // TIPO=S marks an install report, and a failed install must not send one.
        for (const auto& request : vendor.Requests())
            EXPECT_EQ(request.find("TIPO=S"), std::string::npos) << request;
        EXPECT_FALSE(run.diagnostics.empty());
    }
}

TEST(LiveInstallTest, FailedDownloadLeavesNoArchiveAndStops) {
    // One fault gives no archive at all, the other sends 100 bytes and then closes the connection.
    const struct {
        const char* what;
        tools::Fault fault;
    } cases[] = {
        {"not found", tools::Fault::Status404()},
        // Without a length nothing can be taken up: every retry starts again, and is cut.
        {"closed mid-body, no length", tools::Fault::CloseWithoutLength(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostInstallation host;
        Vendor vendor;
        vendor.Offer({{"PAYROLL", "PAYROLL.exe", "001", "20/10/2010"}});
        MakeZip(vendor.folder.path() / "PAYROLL.zip",
                {{"PAYROLL.exe", std::string(4000, 'x'), kPayrollStamp}});
        // The 4000 equal characters deflate to very little, but the headers, the names and the end
        // record alone take 30 + 11 + 46 + 11 + 22 = 120 bytes. The archive must be longer than
        // 100, or the second fault would cut nothing off.
        ASSERT_GT(fs::file_size(vendor.folder.path() / "PAYROLL.zip"), 100u);
        vendor.Start();
        // Set on the archive's path alone, so the list request still succeeds and the run gets as
        // far as the download.
        vendor.service->setFault("/MorvaneFtp/PAYROLL.zip", c.fault);
        LiveRun run(host, *vendor.service);
        run.Load();
        ASSERT_EQ(run.Check(), std::nullopt);

        EXPECT_EQ(run.Install(5), std::nullopt);

        EXPECT_EQ(run.window.log,
                  (std::vector<std::string>{"Ricezione PAYROLL in corso...Attendere",
                                            "Errore durante il download di PAYROLL",
                                            "Collegamento interrotto Ripetere"}));
        // A failed download leaves the row in work; the failed colour is what a failed extraction
        // gives, as in the test above.
        EXPECT_EQ(run.window.rows[0].color, RowColor::InWork);
        EXPECT_EQ(run.session.v.RunState, kStateIdle);
        // Neither a partial file nor an archive may remain; ContentsOf passes over the package's
        // lock file, so the map is empty.
        EXPECT_EQ(ContentsOf(host.downloadFolder()), (std::map<std::string, std::string>{}));
        EXPECT_TRUE(run.window.messageBoxes.empty());
        ASSERT_FALSE(run.diagnostics.empty());
        // The window names only the package; the diagnostics must also name the archive that
        // failed.
        EXPECT_NE(run.diagnostics.back().find("PAYROLL.zip"), std::string::npos);
    }
}

}  // namespace
}  // namespace morvane

#include "extract/first_program_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/fake_services.h"
#include "support/fake_window.h"

namespace morvane::test {
namespace {

// An extractor that keeps the options it is given and calls back, while it works, as the
// real one does.
class CallingExtractor final : public ArchiveExtractor {
public:
    std::vector<UnzipOptions> calls;
    std::int32_t result = kUnzipOk;
    std::string error;
    std::function<void(UnzipCallbacks&)> during;

    std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::string& why) override {
        calls.push_back(options);
        if (during) during(callbacks);
        why = error;
        return result;
    }
};

class FirstProgramModuleTest : public ::testing::Test {
protected:
    void Unzip(std::int16_t prompt = 1, std::int16_t overwrite = 1, std::int16_t list = 0,
               std::int16_t folders = 1, std::int32_t includes = 0, std::int32_t excludes = 0,
               const std::vector<std::string>& obsolete = {}) {
        UnzipArchive(s, kZip, kTarget, prompt, overwrite, list, folders, includes, excludes,
                     obsolete);
    }

    const std::string kZip = "C:\\Work\\Temp\\PGM.zip";
    const std::string kTarget = "C:\\Morvane\\Upgrade\\";
    FakeWindow window;
    FakeHttpClient http;
    FakeFileTransfer transfer;
    CallingExtractor extractor;
    std::vector<std::string> diagnostics;
    Session s{window,
              http,
              transfer,
              extractor,
              Settings{},
              "C:\\Work",
              [] {
                  return CalendarDate{2010, 10, 26};
              },
              [this](const std::string& text) { diagnostics.push_back(text); },
              SharedValues{},
              true};
};

TEST_F(FirstProgramModuleTest, HandsTheArgumentsToTheExtractorAsOptions) {
    struct Case {
        std::int16_t prompt, overwrite, list, folders;
        bool promptSet, overwriteSet, listSet, foldersSet;
    };
    // Any value other than 0 sets an option, negative ones included: the library reads the
    // sign-widened 32-bit value as a flag.
    const Case cases[] = {
        {1, 1, 0, 1, true, true, false, true},  // what the install stage passes
        {0, 0, 1, 0, false, false, true, false},
        {-1, 2, 0, 0, true, true, false, false},
        {0, 0, -32768, 256, false, false, true, true},
    };
    for (const Case& c : cases) {
        extractor.calls.clear();
        Unzip(c.prompt, c.overwrite, c.list, c.folders, 0, 0, {"PGM.exe"});
        ASSERT_EQ(extractor.calls.size(), 1u);
        const UnzipOptions& o = extractor.calls[0];
        EXPECT_EQ(o.zipPath, kZip);
        EXPECT_EQ(o.targetDir, kTarget);
        EXPECT_EQ(o.promptOverwrite, c.promptSet);
        EXPECT_EQ(o.overwriteFiles, c.overwriteSet);
        EXPECT_EQ(o.listOnly, c.listSet);
        EXPECT_EQ(o.useFolderNames, c.foldersSet);
        EXPECT_EQ(o.obsoleteFiles, std::vector<std::string>{"PGM.exe"});
        // Counts of 0 mean every entry and none excluded.
        EXPECT_TRUE(o.include.empty());
        EXPECT_TRUE(o.exclude.empty());
    }
}

TEST_F(FirstProgramModuleTest, CountsOtherThanZeroHandOverTheListsEmptySlots) {
    Unzip(1, 1, 0, 1, 3, 2);
    ASSERT_EQ(extractor.calls.size(), 1u);
    EXPECT_EQ(extractor.calls[0].include, std::vector<std::string>(3));
    EXPECT_EQ(extractor.calls[0].exclude, std::vector<std::string>(2));

    // A negative count names no list at all: a bad parameter, and nothing is extracted.
    extractor.calls.clear();
    s.v.UnzipResult = kUnzipOk;
    Unzip(1, 1, 0, 1, -1, 0);
    EXPECT_EQ(s.v.UnzipResult, kUnzipBadParameter);
    Unzip(1, 1, 0, 1, 0, -5);
    EXPECT_EQ(s.v.UnzipResult, kUnzipBadParameter);
    EXPECT_TRUE(extractor.calls.empty());
}

TEST_F(FirstProgramModuleTest, LeavesTheExtractorsCodeInUnzipResultEveryTime) {
    const std::int32_t codes[] = {
        kUnzipOk,      kUnzipWarning,  kUnzipBadArchive, kUnzipSevere,    kUnzipNotFound,
        kUnzipNoMatch, kUnzipDiskFull, kUnzipEarlyEnd,   kUnzipCancelled, kUnzipBadPassword};
    for (std::int32_t code : codes) {
        SCOPED_TRACE(code);
        diagnostics.clear();
        // Whatever the previous package left, this extraction's code replaces it.
        s.v.UnzipResult = code == kUnzipOk ? kUnzipNotFound : kUnzipOk;
        extractor.result = code;
        extractor.error = "entry \"PGM.exe\": CRC error";

        Unzip();

        EXPECT_EQ(s.v.UnzipResult, code);
        if (code == kUnzipOk) {
            EXPECT_TRUE(diagnostics.empty());
        } else {
            EXPECT_EQ(diagnostics,
                      std::vector<std::string>{kZip + ": entry \"PGM.exe\": CRC error"});
        }
        // The window's fixed texts never carry the reason.
        EXPECT_TRUE(window.log.empty());
        EXPECT_TRUE(window.messageBoxes.empty());
    }
}

TEST_F(FirstProgramModuleTest, AsksTheReplaceQuestionAndMapsTheAnswer) {
    struct Case {
        YesNoCancel answer;
        std::int32_t code;
    };
    const Case cases[] = {
        {YesNoCancel::Yes, kReplaceYes},
        {YesNoCancel::No, kReplaceNo},
        {YesNoCancel::Cancel, kReplaceCancel},
        // The question could not be shown: taken as Yes.
        {YesNoCancel::NotShown, kReplaceYes},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        window.answers = {c.answer};
        std::int32_t got = -1;
        extractor.during = [&](UnzipCallbacks& callbacks) {
            got = callbacks.Replace(kTarget + "PGM.exe");
        };

        Unzip(1, 0);

        EXPECT_EQ(got, c.code);
        EXPECT_EQ(window.CallsStartingWith("AskYesNoCancel"),
                  std::vector<std::string>{std::string("AskYesNoCancel ") + texts::kReplaceTitle +
                                           " | Overwrite " + kTarget + "PGM.exe?"});
    }
    EXPECT_EQ(std::string(texts::kReplaceTitle), "VBUnzip - File already exists");
}

TEST_F(FirstProgramModuleTest, ReplaceQuestionShowsTheNameAsTheLibraryHandsItOver) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {std::string(300, 'n'), std::string(256, 'n')},  // at most 256 bytes
        {std::string("PGM.exe\0junk", 12), "PGM.exe"},   // up to the first zero byte
        {"Citt\xE0.dat", "Citt\xE0.dat"},                // Windows-1252 bytes unchanged
    };
    for (const Case& c : cases) {
        window.calls.clear();
        EXPECT_EQ(UnzipReplaceCallback(s, c.name), kReplaceYes);
        EXPECT_EQ(window.CallsStartingWith("AskYesNoCancel"),
                  std::vector<std::string>{std::string("AskYesNoCancel ") + texts::kReplaceTitle +
                                           " | Overwrite " + c.shown + "?"});
    }
}

TEST_F(FirstProgramModuleTest, OtherCallbacksAnswerWithoutTheWindow) {
    std::int32_t password = -1;
    std::int32_t print = -1;
    extractor.during = [&](UnzipCallbacks& callbacks) {
        password = callbacks.Password();
        print = callbacks.Print("  1234  PGM.exe\n");
        callbacks.Message(1234, "PGM.exe");
    };
    window.calls.clear();

    Unzip();

    EXPECT_EQ(password, 1);
    EXPECT_EQ(print, 0);
    EXPECT_TRUE(window.calls.empty());
}

}  // namespace
}  // namespace morvane::test

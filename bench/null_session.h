#pragma once

#include <string>

#include "core/window.h"
#include "core/file_transfer.h"
#include "core/http_client.h"

namespace morvane::bench {

// A window that shows nothing: the drivers time the adapters, not the toolkit. Every
// question is answered Yes, as the unattended run would have it.
class NullWindow final : public Window {
public:
    std::string Caption() const override { return {}; }
    void SetCaption(const std::string&) override {}
    void SetWindowStateNormal() override {}
    void List1Clear() override {}
    void List1AddItem(const std::string&) override {}
    int List1ListCount() const override { return 0; }
    void List1SetListIndex(int) override {}
    void List1Refresh() override {}
    void SetLabelCaption(LabelId, const std::string&) override {}
    void Label4Refresh() override {}
    void SetPgmCaption(int, const std::string&) override {}
    void SetPgmEnabled(int, bool) override {}
    int PgmValue(int) const override { return 0; }
    void SetPgmValue(int, int) override {}
    void SetPgmBackColor(int, RowColor) override {}
    void SetDettagliVisible(int, bool) override {}
    std::string CodPgmText(int) const override { return {}; }
    void SetCodPgmText(int, const std::string&) override {}
    void SetCommandEnabled(CommandId, bool) override {}
    void SetTimerEnabled(TimerId, bool) override {}
    void MessageBox(const std::string&) override {}
    YesNoCancel AskYesNoCancel(const std::string&, const std::string&) override {
        return YesNoCancel::Yes;
    }
    void DoEvents() override {}
    void KeepResponsive() override {}
    void ShowDetails(const std::string&, const std::string&) override {}
    void ShowProgress(std::int64_t, std::int64_t) override {}
    void HideProgress() override {}
    [[noreturn]] void EndProgram(int exitStatus) override;
};

// The extraction driver never talks to the network.
class NullHttpClient final : public HttpClient {
public:
    HttpReply OpenUrl(const std::string& url) override;
};

class NullFileTransfer final : public FileTransfer {
public:
    bool Download(const std::string& url, const std::string& localFilename,
                  const ProgressFn& progress, std::string& error) override;
};

}  // namespace morvane::bench

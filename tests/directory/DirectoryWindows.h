#pragma once
// The real history, user information and search windows of one client's
// logic (TSubsystems), for tests that drive them; every question is
// answered yes, messages are recorded. Deletes the windows it made.

#include "app/Subsystems.h"
#include "directory/DirectoryUi.h"
#include "directory/forms/SearchForm.h"
#include "directory/forms/UserInfo.h"
#include "history/HistoryUi.h"
#include "history/forms/HistoryForm.h"

#include <QPointer>

#include <string>
#include <vector>

namespace ombrix::test {

struct DirectoryWindows : IHistoryUi, IDirectoryUi {
    TSubsystems* logic = nullptr;
    QPointer<THistoryForm> history;
    QPointer<TUserInfo> info;
    QPointer<TSearchForm> search;
    std::vector<std::string> messages;

    IHistoryWindow* NewHistoryWindow(const std::string& caption) override
    {
        history = new THistoryForm(logic->History(), caption);
        return history.data();
    }
    void ShowHistoryMessage(const std::string& text) override { messages.push_back(text); }
    bool AskHistoryQuestion(const std::string&) override { return true; }
    IUserInfoWindow* NewUserInfoWindow() override
    {
        info = new TUserInfo(logic->Profiles());
        return info.data();
    }
    ISearchWindow* NewSearchWindow() override
    {
        search = new TSearchForm(logic->Search());
        return search.data();
    }
    void ShowDirectoryMessage(const std::string& text) override { messages.push_back(text); }
    // Before the logic goes: the windows tell it when they close.
    void Close()
    {
        delete history.data();
        delete info.data();
        delete search.data();
    }
    ~DirectoryWindows() override { Close(); }
};

} // namespace ombrix::test

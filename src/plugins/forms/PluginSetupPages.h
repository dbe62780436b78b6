#pragma once
// The libraries' setup pages as one of the setup window's page providers:
// the window asks page by page, the libraries are called for all their
// pages at once, so each step reaches them when the window reaches the
// last page. One setup window at a time. Main thread only.

#include "plugins/PluginPages.h"
#include "prefs/forms/SetupPageProvider.h"

#include <vector>

namespace ombrix {

class TPluginHost;

class TPluginSetupPages : public ISetupPageProvider {
public:
    explicit TPluginSetupPages(TPluginHost& host) : pages_(host) {}

    void BeginPages(QWidget* window, bool online, QSize size) override;
    int PageCount(bool online) override;
    QWidget* CreatePage(int index, bool online, QSize size) override;
    void ShowPage(QWidget* page, bool online, QSize size) override;
    void ApplyPage(QWidget* page, bool online) override;
    void ReleasePage(QWidget* page, bool online) override;
    void Click(QWidget* control, int tag) override;

private:
    bool IsLast(const QWidget* page) const;

    TPluginPages pages_;
    std::vector<TPluginPage> created_;
};

} // namespace ombrix

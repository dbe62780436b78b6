#pragma once
// Pages that others (plug-ins) add to the setup window. The window asks
// every provider in turn; a provider that throws is skipped for that step.

#include <QSize>

#include <vector>

class QWidget;

namespace ombrix {

class ISetupPageProvider {
public:
    virtual ~ISetupPageProvider() = default;
    // First, once per window: the window the pages go to and their size.
    virtual void BeginPages(QWidget* /*window*/, bool /*online*/, QSize /*size*/) {}
    // online: the session is logged in (the "online" operations), else offline.
    virtual int PageCount(bool online) = 0;
    // A new page of the given size; the window puts it last and shows its tab.
    virtual QWidget* CreatePage(int index, bool online, QSize size) = 0;
    virtual void ShowPage(QWidget* page, bool online, QSize size) = 0;
    // The window closed with Save.
    virtual void ApplyPage(QWidget* page, bool online) = 0;
    // The page is out of the window again; it is the provider's to free.
    virtual void ReleasePage(QWidget* page, bool online) = 0;
    // A control of a page with a non-zero tag was clicked (the window's SuperClick).
    virtual void Click(QWidget* control, int tag) = 0;
};

using SetupPageProviders = std::vector<ISetupPageProvider*>;

// A setup window without pages of others.
inline SetupPageProviders NoSetupPageProviders()
{
    return {};
}

} // namespace ombrix

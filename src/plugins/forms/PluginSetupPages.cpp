/*
 * Adapts the setup window's page-by-page calls to TPluginPages, which creates, shows, applies and
 * releases all library pages in one call each. BeginPages creates every page at once and keeps
 * them in created_. PageCount and CreatePage only hand out those pages, and show, apply and
 * release are passed on only when the window reaches the last of them.
 */
#include "plugins/forms/PluginSetupPages.h"

#include <QWidget>

namespace ombrix {

void TPluginSetupPages::BeginPages(QWidget* window, bool online, QSize size)
{
    created_ = pages_.CreatePages(window, size.width(), size.height(), online);
}

int TPluginSetupPages::PageCount(bool)
{
    return static_cast<int>(created_.size());
}

QWidget* TPluginSetupPages::CreatePage(int index, bool, QSize)
{
    if (index < 0 || index >= static_cast<int>(created_.size()))
        return nullptr;
    return static_cast<QWidget*>(created_[static_cast<std::size_t>(index)].Page);
}

bool TPluginSetupPages::IsLast(const QWidget* page) const
{
    return !created_.empty() && page == created_.back().Page;
}

void TPluginSetupPages::ShowPage(QWidget* page, bool online, QSize)
{
    if (IsLast(page))
        pages_.ShowPages(online);
}

void TPluginSetupPages::ApplyPage(QWidget* page, bool online)
{
    if (IsLast(page))
        pages_.ApplyPages(online);
}

// The libraries free their pages here: only once the window let go of all of them.
void TPluginSetupPages::ReleasePage(QWidget* page, bool online)
{
    if (!IsLast(page))
        return;
    // Clearing first means the same page no longer counts as last, so release runs once per
    // BeginPages.
    created_.clear();
    pages_.ReleasePages(online);
}

void TPluginSetupPages::Click(QWidget* control, int)
{
    pages_.Click(control);
}

} // namespace ombrix

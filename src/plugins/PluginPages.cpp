/*
 * Drives the libraries' setup pages through their TabCallback. CreatePages asks each loaded
 * library for a page count, clamps it, and keeps every page the library makes, both in pages_ and
 * in the record's TabPages. ShowPages, ApplyPages and ReleasePages then send one operation per
 * kept page, and ReleasePages empties both lists. A library's exception is logged, and the next
 * library or page goes on. SuperClick reaches the most recently constructed TPluginPages, whose
 * Click finds the library by the control's name and passes it its own pages.
 */
#include "plugins/PluginPages.h"

#include "core/Log.h"
#include "plugins/PluginHost.h"

#include <QObject>
#include <QVariant>

#include <algorithm>
#include <exception>

namespace ombrix {

namespace {

// The instance SuperClick forwards to; each constructor pushes onto it, and a destructor pops only
// while it is still on top.
TPluginPages* currentPages = nullptr;

std::int32_t PackSize(int width, int height)
{
    // Height goes in the high 16 bits and width in the low 16 bits, so 400 × 300 packs as 300 ×
    // 65536 + 400 = 19661200; each side is cut to 16 bits.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(height & 0xFFFF) << 16)
                                     | static_cast<std::uint32_t>(width & 0xFFFF));
}

} // namespace

TPluginPages::TPluginPages(TPluginHost& host) : host_(host)
{
    previous_ = currentPages;
    currentPages = this;
}

TPluginPages::~TPluginPages()
{
    if (currentPages == this)
        currentPages = previous_;
}

template <class Call>
void TPluginPages::EachLibrary(Call&& call)
{
    for (const auto& rec : host_.PluginList()) {
        if (!rec->Loaded || !rec->TabCallback)
            continue;
        try {
            call(*rec);
        } catch (const std::exception& e) {
            DebugText(std::string(PluginTabSheetFault) + ": " + e.what());
        } catch (...) {
            DebugText(PluginTabSheetFault);
        }
    }
}

std::vector<TPluginPage> TPluginPages::CreatePages(void* setupWindow, int pageWidth, int pageHeight, bool online)
{
    setupWindow_ = setupWindow;
    size_ = PackSize(pageWidth, pageHeight);
    pages_.clear();
    EachLibrary([&](TPluginRec& rec) {
        rec.TabPages = {};
        void* none = nullptr;
        std::int32_t count = 0;
        rec.TabCallback(online ? OMBRIX_TAB_COUNT_ONLINE : OMBRIX_TAB_COUNT, &none, 0, &count, nullptr, nullptr);
        // A count below 0 becomes 0 and one above MaxPagesPerLibrary becomes 16, so a library
        // asking for 20 pages gets 16 Create calls.
        rec.TabPages.Count = std::clamp<std::int32_t>(count, 0, MaxPagesPerLibrary);
        const std::int32_t wanted = rec.TabPages.Count;
        for (std::int32_t i = 0; i < wanted; ++i) {
            void* page = setupWindow;
            std::int32_t index = i;
            rec.TabCallback(online ? OMBRIX_TAB_CREATE_ONLINE : OMBRIX_TAB_CREATE, &page, size_, &index,
                            &TPluginPages::SuperClick, setupWindow);
            // The library answers through the in-out pointer. If it is left null or still points
            // at the setup window, no page was made and that index is skipped, so Number can have
            // gaps.
            if (page && page != setupWindow) {
                rec.TabPages.Pages.push_back(page);
                pages_.push_back({page, &rec, i});
            }
        }
    });
    return pages_;
}

void TPluginPages::PageCall(const TPluginPage& p, std::int32_t operation, std::int32_t size, bool withClick)
{
    if (!p.Plugin->Loaded || !p.Plugin->TabCallback)
        return;
    // Copies are passed, so whatever the library writes back does not touch the stored page or
    // number.
    void* page = p.Page;
    std::int32_t index = p.Number;
    try {
        p.Plugin->TabCallback(operation, &page, size, &index, withClick ? &TPluginPages::SuperClick : nullptr,
                              withClick ? setupWindow_ : nullptr);
    } catch (const std::exception& e) {
        DebugText(std::string(PluginTabSheetFault) + ": " + e.what());
    } catch (...) {
        DebugText(PluginTabSheetFault);
    }
}

void TPluginPages::ShowPages(bool online)
{
    for (const TPluginPage& p : pages_)
        PageCall(p, online ? OMBRIX_TAB_SHOW_ONLINE : OMBRIX_TAB_SHOW, size_, true);
}

void TPluginPages::ApplyPages(bool online)
{
    for (const TPluginPage& p : pages_)
        PageCall(p, online ? OMBRIX_TAB_APPLY_ONLINE : OMBRIX_TAB_APPLY, 0, false);
}

void TPluginPages::ReleasePages(bool online)
{
    for (const TPluginPage& p : pages_)
        PageCall(p, online ? OMBRIX_TAB_RELEASE_ONLINE : OMBRIX_TAB_RELEASE, 0, false);
    pages_.clear();
    for (const auto& rec : host_.PluginList())
        rec->TabPages = {};
    setupWindow_ = nullptr;
}

void TPluginPages::SuperClick(void* control)
{
    if (currentPages)
        currentPages->Click(control);
}

bool TPluginPages::Click(void* control)
{
    auto* object = static_cast<QObject*>(control);
    if (!object)
        return false;
    // A control without a tag property reads as 0 and is not forwarded.
    const std::int32_t tag = object->property("tag").toInt();
    if (tag == 0)
        return false;
    TPluginRec* rec = host_.FindModule(object->objectName().left(4).toStdString());
    if (!rec || !rec->TabCallback)
        return false;
    // The library gets all of its own pages at once through the page pointer, with the tag passed
    // as size.
    ombrix_page_list list{static_cast<std::int32_t>(rec->TabPages.Pages.size()), rec->TabPages.Pages.data()};
    void* page = &list;
    std::int32_t index = 0;
    try {
        rec->TabCallback(OMBRIX_TAB_CLICK, &page, tag, &index, nullptr, nullptr);
    } catch (const std::exception& e) {
        DebugText(std::string(PluginTabSheetFault) + ": " + e.what());
        return false;
    }
    return true;
}

} // namespace ombrix

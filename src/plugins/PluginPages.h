#pragma once
// The host side of the libraries' setup pages (TabCallback): the setup window
// asks how many pages each library wants, lets it create them, shows them,
// applies them on OK and releases them on close. A page is a QWidget the
// library made; a control on it reports a click through SuperClick, which
// finds the library by the control's name (its first four characters are
// the ModuleId) and passes the control's "tag" property.
//
// Pages and the setup window travel as void* (QWidget*): this layer has no
// widgets. One setup window at a time. Main thread only.

#include <cstdint>
#include <vector>

namespace ombrix {

class TPluginHost;
class TPluginRec;

inline constexpr const char* PluginTabSheetFault = "SetupForm - Plugin Tab Sheet silent exception";

struct TPluginPage {
    void* Page = nullptr; // QWidget*, the library's
    TPluginRec* Plugin = nullptr;
    std::int32_t Number = 0; // 0 upwards, per library
};

class TPluginPages {
public:
    // At most this many pages per library.
    static constexpr std::int32_t MaxPagesPerLibrary = 16;

    explicit TPluginPages(TPluginHost& host);
    ~TPluginPages();
    TPluginPages(const TPluginPages&) = delete;
    TPluginPages& operator=(const TPluginPages&) = delete;

    // Count and Create for every library with TabCallback, in list order;
    // online: the session is logged in. The setup window puts each page into
    // its page control (tab text: the page's window title) and shows it.
    std::vector<TPluginPage> CreatePages(void* setupWindow, int pageWidth, int pageHeight, bool online);
    // After the setup window was shown.
    void ShowPages(bool online);
    // OK was chosen.
    void ApplyPages(bool online);
    // The setup window closes: it has taken the pages out of its page
    // control; each library frees its own.
    void ReleasePages(bool online);

    const std::vector<TPluginPage>& Pages() const { return pages_; }

    // The click routine handed to the libraries with Create: control is a
    // QObject* on one of their pages.
    static void SuperClick(void* control);
    // Operation 30 for the library named by the control; false when none takes it.
    bool Click(void* control);

private:
    template <class Call>
    void EachLibrary(Call&& call);
    void PageCall(const TPluginPage& page, std::int32_t operation, std::int32_t size, bool withClick);

    TPluginHost& host_;
    void* setupWindow_ = nullptr;
    std::int32_t size_ = 0;
    std::vector<TPluginPage> pages_;
    TPluginPages* previous_ = nullptr;
};

} // namespace ombrix

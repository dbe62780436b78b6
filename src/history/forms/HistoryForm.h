#pragma once
// THistoryForm: one contact's server history, a page at a time, as
// owner-drawn entries (date, time, icon, bold subject, up to three body
// lines). Paging, find, clear and a double click go to THistory; the window
// only shows. Frees itself when closed.

#include "history/History.h"

#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QListWidget;
class QPushButton;

namespace ombrix {

class THistoryForm : public QWidget, public IHistoryWindow {
    Q_OBJECT
public:
    static constexpr int MinWidth = 476;
    static constexpr int BannerWidth = 468;
    static constexpr int BannerHeight = 60;

    THistoryForm(THistory& history, const std::string& caption, QWidget* parent = nullptr);
    ~THistoryForm() override;

    // IHistoryWindow
    void ShowWindow() override;
    void PageRequested(int page) override;
    void PageArrived(THistoryEntries entries, const std::string& why) override;
    void Cleared() override;

    // What the find dialog gave: the text, from the first entry, case-sensitive.
    struct TFind {
        QString Text;
        bool FromBeginning = true;
        bool CaseSensitive = false;
    };
    // Asks for a search; the find dialog unless a test replaces it. False on Cancel.
    std::function<bool(TFind&)> AskFind;
    // Find: the first entry from the start on that holds the text is selected.
    void OnFind();
    void Find(const TFind& find);
    void OnOpenEntry();

    // The image of a module's message, by its ModuleId; -1 or unset: the message image.
    std::function<int(const std::string& moduleId)> ModuleIcon;
    int ImageOf(const THistoryRec& entry) const;
    // Puts the banner (or nothing) in its place; the panel owns it.
    void SetBanner(QWidget* banner);

    int EntryCount() const { return static_cast<int>(entries_.size()); }
    const THistoryRec* Entry(int row) const;
    // The height an entry is given; its line height is that of "Hj" in the list font.
    int EntryHeight(int row) const;
    int LineHeight() const;

    QFrame* TopPanel = nullptr;
    // The banner's place, 468 by 60, kept centred.
    QFrame* BannerPanel = nullptr;
    QListWidget* List = nullptr;
    QLabel* ItemsLabel = nullptr;
    QLabel* PageLabel = nullptr;
    QPushButton* PreviousButton = nullptr; // "<<<"
    QPushButton* NextButton = nullptr;     // ">>>"
    QPushButton* Back5Button = nullptr;    // "< -5"
    QPushButton* Forward5Button = nullptr; // "+5 >"
    QPushButton* FindButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetPaging(bool enabled);
    void FillList();

    THistory& history_;
    THistoryEntries entries_;
    bool shownOnce_ = false;
};

} // namespace ombrix

#pragma once
// TSearchForm: finding users and adding them. The top half adds a user name
// at a server; the bottom half searches a directory by one of its fields and
// lists the results, hidden until the first result comes. TUserSearch does
// the work; the window shows. Frees itself when closed.

#include "directory/UserSearch.h"

#include <QWidget>

#include <vector>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace ombrix {

class TSearchForm : public QWidget, public ISearchWindow {
    Q_OBJECT
public:
    static constexpr int CompactHeight = 241;
    static constexpr int FullHeight = 432;

    explicit TSearchForm(TUserSearch& search, QWidget* parent = nullptr);
    ~TSearchForm() override;

    // ISearchWindow
    void ShowWindow() override;
    void RaiseWindow() override;
    void SetDirectories(const std::vector<std::string>& addresses) override;
    void ShowFields(const std::vector<std::string>& labels) override;
    void SetSearchEnabled(bool enabled) override;
    void SetBusy(bool busy) override;
    void ShowResults(const std::vector<TSearchRow>& rows) override;
    void CloseWindow() override;

    void OnAdd();
    void OnSearch();
    // A result row clicked (double: and added).
    void OnResultClicked(bool add);
    // The chosen "Search by" item, -1 for none.
    int ChosenField() const;
    const std::vector<TSearchRow>& Rows() const { return rows_; }

    QLabel* HeadLabel = nullptr;
    QLabel* UserLabel = nullptr;
    QLineEdit* UserEdit = nullptr;
    QComboBox* DirectoryBox = nullptr;
    QPushButton* AddButton = nullptr;
    QGroupBox* SearchByBox = nullptr;
    QLabel* SearchTextLabel = nullptr;
    QLineEdit* SearchEdit = nullptr;
    QPushButton* SearchButton = nullptr;
    QTreeWidget* Users = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TUserSearch& search_;
    QButtonGroup* fieldButtons_ = nullptr;
    QVBoxLayout* fieldLayout_ = nullptr;
    std::vector<TSearchRow> rows_;
};

} // namespace ombrix

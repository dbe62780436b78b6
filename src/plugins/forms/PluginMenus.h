#pragma once
// The libraries' items in the windows: in the contact popup menu (behind a
// separator of their own, before the one that follows the message items) and
// in the "modules" drop-down menu of the main window, whose button shows the
// current item. What the items do is TPluginHost's.

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QToolButton;

namespace ombrix {

class TNCUserRec;
class TPluginHost;

class TPluginMenus : public QObject {
    Q_OBJECT
public:
    explicit TPluginMenus(TPluginHost& host, QObject* parent = nullptr);

    // The contact the contact menu was opened on; null when none.
    std::function<const TNCUserRec*()> CurrentContact;

    void AttachContactMenu(QMenu* menu, QAction* before);
    // Takes the old items out and puts the host's current ones in.
    void RebuildContactItems();
    // The menu opens on a contact: each item visible by the contact filter,
    // enabled by its library.
    void ShowForContact(const std::string& jid);
    // The menu opens on a row that is no contact: no library item.
    void HideContactItems();
    const std::vector<QAction*>& ContactActions() const { return contactActions_; }

    // The "modules" button and its menu.
    void AttachModulesButton(QToolButton* button);
    void ModuleItemAdded(std::size_t index);
    // Captions after the language was applied.
    void RefreshModuleItems();
    QMenu* ModulesMenu() const { return modulesMenu_; }

private:
    void UpdateModulesButton();

    TPluginHost& host_;
    QPointer<QMenu> contactMenu_;
    QPointer<QAction> before_;
    QAction* separator_ = nullptr;
    std::vector<QAction*> contactActions_;
    QPointer<QToolButton> modulesButton_;
    QMenu* modulesMenu_ = nullptr;
    std::vector<QAction*> moduleActions_;
};

} // namespace ombrix

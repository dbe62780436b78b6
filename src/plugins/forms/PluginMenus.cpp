/*
 * Mirrors the host's library menu items as Qt actions. Contact items go into the attached contact
 * menu, before the given action and behind a separator of their own. Module items go into a
 * drop-down menu on the modules tool button. A triggered action passes its position to the host's
 * click method, so contactActions_ and moduleActions_ must keep the host's item order. Contact
 * items are rebuilt as a whole, while module items are only appended in order. The button's icon
 * and tooltip follow the host's current module item after each change.
 */
#include "plugins/forms/PluginMenus.h"

#include "platform/QtText.h"
#include "platform/gui/RosterImages.h"
#include "plugins/PluginHost.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

namespace ombrix {

namespace {

QIcon ItemIcon(int image)
{
    // Image 99 (OMBRIX_NO_IMAGE) gives an empty icon; any other index is a 16-pixel roster image.
    return image == OMBRIX_NO_IMAGE ? QIcon() : QIcon(platform::RosterImage(image, 16));
}

} // namespace

TPluginMenus::TPluginMenus(TPluginHost& host, QObject* parent) : QObject(parent), host_(host)
{
}

void TPluginMenus::AttachContactMenu(QMenu* menu, QAction* before)
{
    contactMenu_ = menu;
    before_ = before;
    RebuildContactItems();
}

void TPluginMenus::RebuildContactItems()
{
    // The old actions and the separator are deleted first, so a rebuild never doubles the items.
    // They are only recreated when a menu is attached and the host has at least one item.
    for (QAction* action : contactActions_)
        delete action;
    contactActions_.clear();
    delete separator_;
    separator_ = nullptr;
    if (!contactMenu_)
        return;
    const auto& items = host_.ContactItems();
    if (items.empty())
        return;
    separator_ = new QAction(contactMenu_);
    separator_->setSeparator(true);
    contactMenu_->insertAction(before_, separator_);
    // The index is captured by value: clicking the third item calls ContactItemClick(2, contact),
    // with the contact from CurrentContact, or null when that hook is unset.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = new QAction(ItemIcon(items[i].Image), Qs(items[i].Caption), contactMenu_);
        action->setData(static_cast<qulonglong>(i));
        connect(action, &QAction::triggered, this, [this, i] {
            host_.ContactItemClick(i, CurrentContact ? CurrentContact() : nullptr);
        });
        contactMenu_->insertAction(before_, action);
        contactActions_.push_back(action);
    }
}

void TPluginMenus::ShowForContact(const std::string& jid)
{
    const auto states = host_.ContactItemStates(jid);
    bool any = false;
    // The loop stops at the shorter list, so an action without a state keeps its earlier
    // visibility. The separator shows only if some item is visible: states {hidden, visible} show
    // it.
    for (std::size_t i = 0; i < contactActions_.size() && i < states.size(); ++i) {
        contactActions_[i]->setVisible(states[i].Visible);
        contactActions_[i]->setEnabled(states[i].Enabled);
        any = any || states[i].Visible;
    }
    if (separator_)
        separator_->setVisible(any);
}

void TPluginMenus::HideContactItems()
{
    host_.CheckContactItemCount();
    for (QAction* action : contactActions_)
        action->setVisible(false);
    if (separator_)
        separator_->setVisible(false);
}

void TPluginMenus::AttachModulesButton(QToolButton* button)
{
    modulesButton_ = button;
    // The menu is made once and parented to the first button; a later attach reuses it and its
    // actions.
    if (!modulesMenu_)
        modulesMenu_ = new QMenu(button);
    modulesMenu_->setObjectName(QStringLiteral("modulesMenu"));
    button->setMenu(modulesMenu_);
    // The button itself chooses the current item; its arrow opens the menu.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    connect(button, &QToolButton::clicked, this, [this] {
        host_.ModuleButtonClick();
        UpdateModulesButton();
    });
    // This catches up on items the host had before the button was attached, starting after those
    // already mirrored: 3 host items and 1 action add items 1 and 2.
    for (std::size_t i = moduleActions_.size(); i < host_.ModuleMenu().Count(); ++i)
        ModuleItemAdded(i);
    UpdateModulesButton();
}

void TPluginMenus::ModuleItemAdded(std::size_t index)
{
    // Only the next position is accepted. With 2 actions, index 2 is added, while index 1 (already
    // there) or 3 (a gap) is ignored. Before a menu exists nothing is added, and
    // AttachModulesButton catches up later.
    if (!modulesMenu_ || index != moduleActions_.size() || index >= host_.ModuleMenu().Count())
        return;
    const TModuleMenuItem& item = host_.ModuleMenu().Items()[index];
    auto* action = modulesMenu_->addAction(ItemIcon(item.Image), Qs(item.Caption));
    connect(action, &QAction::triggered, this, [this, index] {
        host_.ModuleItemClick(index);
        UpdateModulesButton();
    });
    moduleActions_.push_back(action);
    UpdateModulesButton();
}

void TPluginMenus::RefreshModuleItems()
{
    const auto& items = host_.ModuleMenu().Items();
    // Only the captions change; the icons and click handlers stay.
    for (std::size_t i = 0; i < moduleActions_.size() && i < items.size(); ++i)
        moduleActions_[i]->setText(Qs(items[i].Caption));
    UpdateModulesButton();
}

void TPluginMenus::UpdateModulesButton()
{
    if (!modulesButton_)
        return;
    const auto current = host_.ModuleMenu().Current();
    // With no current item, the button keeps its last icon and tooltip.
    if (!current)
        return;
    const TModuleMenuItem& item = host_.ModuleMenu().Items()[*current];
    modulesButton_->setIcon(ItemIcon(item.Image));
    modulesButton_->setToolTip(Qs(item.Caption));
}

} // namespace ombrix

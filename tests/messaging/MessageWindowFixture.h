#pragma once
// Messaging with real message windows, offscreen: the read windows the
// logic asks for are TMessageForm; every one still open is deleted when the
// test ends, also when an assertion failed.

#include "MessagingFixture.h"

#include "messaging/forms/MessageForm.h"

#include <QApplication>
#include <QPointer>

#include <vector>

namespace ombrix::test {

// Deletes every message window that is still open.
inline void CloseMessageWindows()
{
    std::vector<QPointer<TMessageForm>> forms;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TMessageForm*>(w))
            forms.emplace_back(f);
    for (const auto& f : forms)
        delete f.data();
}

class MessageWindowFixture : public MessagingFixture {
protected:
    void SetUp() override
    {
        MessagingFixture::SetUp();
        ui.factory = [this]() -> IReadWindow* {
            auto* form = new TMessageForm(messaging);
            last = form;
            return form;
        };
    }
    void TearDown() override
    {
        CloseMessageWindows();
        MessagingFixture::TearDown();
    }
    // Reads the contact's first queued message in a new window.
    TMessageForm* ReadFirst(const TNCUserRec& contact)
    {
        EXPECT_TRUE(messaging.ReadMessage(contact.JID, contact.Messages.front().get()));
        return last;
    }
    // Whether the window is gone once deferred deletes have run.
    static bool Gone(const QPointer<TMessageForm>& p)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    }

    TMessageForm* last = nullptr;
};

} // namespace ombrix::test

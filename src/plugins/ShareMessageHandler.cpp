/*
 * Answers an outside program's share messages through a shared memory block, and only while logged
 * in. Request 0 writes the online contacts into the block. Request 2 takes a file list from the
 * block and hands it to the library with the share-files ModuleId. Request 1 is handed to
 * postLater and answered at once with 0. Each exchange holds the block's lock for its whole run
 * and reopens the block first; an unknown request, or no session, yields no answer.
 */
#include "plugins/ShareMessageHandler.h"

#include "core/LangText.h"
#include "core/Log.h"
#include "plugins/PluginEnvironment.h"
#include "plugins/PluginHost.h"
#include "platform/SharedBlock.h"
#include "roster/RosterModel.h"

namespace ombrix {

namespace {

// A field must not start a line or a field of its own in the outside program's list.
std::string Field(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == ';')
            c = ' ';
    return text;
}

std::string JoinLines(const std::vector<std::string>& lines, std::size_t from = 0)
{
    // Every line gets CR LF after it, the last one too; a from of 1 drops the first line.
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i)
        text += lines[i] + "\r\n";
    return text;
}

// Holds the block's lock for one exchange.
class TBlockLock {
public:
    explicit TBlockLock(platform::SharedBlock& block) : block_(block)
    {
        // Acquire can fail on its timeout; the destructor releases only a lock that was actually
        // had.
        held_ = block_.Acquire(TShareMessageHandler::LockTimeout);
    }
    ~TBlockLock()
    {
        if (held_)
            block_.Release();
    }
    bool Held() const { return held_; }

private:
    platform::SharedBlock& block_;
    bool held_ = false;
};

} // namespace

TShareMessageHandler::TShareMessageHandler(TPluginHost& host, IPluginEnvironment& env, platform::SharedBlock& block,
                                           std::function<void(std::intptr_t)> postLater)
    : host_(host), env_(env), block_(block), postLater_(std::move(postLater))
{
}

std::optional<std::intptr_t> TShareMessageHandler::ShareMessage(std::intptr_t wParam, std::intptr_t lParam)
{
    if (!env_.LoggedIn())
        return std::nullopt;
    switch (wParam) {
    case 0:
        return ContactListRequest();
    case 1:
        // The sender's call returns first; the work follows.
        if (postLater_)
            postLater_(lParam);
        return 0;
    case 2:
        FileHandOver();
        return 0;
    default:
        return std::nullopt;
    }
}

bool TShareMessageHandler::OpenLocked()
{
    // Reopened so that Existed() tells whether the outside program holds the block.
    block_.Close();
    return block_.Open();
}

std::intptr_t TShareMessageHandler::ContactListRequest()
{
    TBlockLock lock(block_);
    if (!lock.Held()) {
        DebugText("ShareMessage: the shared block's lock was not had in time");
        return 0;
    }
    if (!OpenLocked())
        return 0;
    // Lines already in the block are kept ahead of the new ones and count toward ShareMaxLines.
    std::vector<std::string> lines;
    if (block_.Existed())
        lines = SplitLanguageLines(block_.ReadText());
    std::string text = JoinLines(lines);
    const std::string own = env_.OwnJid();
    const std::size_t room = block_.Size();
    bool full = lines.size() >= ShareMaxLines;
    env_.ForEachContact([&](TNCUserRec& contact) {
        if (full || contact.Presence == PresOffline || !host_.ContactFilter().Allows(contact.JID, ShareFilesModuleId))
            return;
        // Each contact gets one line of own JID; presence number; contact JID; name, with CR, LF
        // and ';' in every field turned to spaces.
        const std::string line = Field(own) + ";" + std::to_string(contact.Presence) + ";" + Field(contact.JID) + ";"
            + Field(contact.Name) + "\r\n";
        // The text must stay at least one byte below the block's size. The first contact that does
        // not fit sets full, so no later contact is added, even one with a shorter line.
        if (text.size() + line.size() + 1 > room) {
            full = true;
            return;
        }
        text += line;
        lines.push_back(line);
        full = lines.size() >= ShareMaxLines;
    });
    if (!block_.WriteText(text))
        return 0;
    return 1;
}

void TShareMessageHandler::FileHandOver()
{
    TBlockLock lock(block_);
    if (!lock.Held()) {
        DebugText("ShareMessage: the shared block's lock was not had in time");
        return;
    }
    if (!OpenLocked() || !block_.Existed())
        return;
    const std::vector<std::string> lines = SplitLanguageLines(block_.ReadText());
    const std::string head = env_.OwnJid() + ";";
    // The first line must read own JID, ';', contact JID, and the lines after it are the list;
    // fewer than two lines means there is nothing to do.
    if (lines.size() < 2 || lines[0].compare(0, head.size(), head) != 0)
        return;
    TNCUserRec* contact = env_.FindContact(lines[0].substr(head.size()));
    TPluginRec* rec = host_.FindModule(ShareFilesModuleId);
    // The first line is used up whether or not anybody takes the list.
    block_.WriteText(JoinLines(lines, 1));
    if (!contact || !rec)
        return;
    std::string text = JoinLines(lines, 1);
    // The library gets the remaining lines as text and the contact's handle as value.
    std::int32_t value = TPluginHost::ContactHandle(*contact);
    host_.Event(*rec, OMBRIX_CB_SHAREFILES, 0, &text, &value, nullptr);
}

} // namespace ombrix

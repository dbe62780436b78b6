#pragma once
// Module messages and module requests: ordinary messages whose first "x"
// element's namespace names a library (characters 16 to 35), and iqs in
// "ombrix:iq:module". The host hands each to its library, confirms it,
// refuses it on the user's behalf while away, and answers for libraries this
// client does not have. Main thread only.

#include "session/ParserPtr.h"

#include <string>

namespace ombrix {

class IPluginEnvironment;
class TNCUserRec;
class TPluginHost;
class TStanzaRouter;
class TXMLParser;

inline constexpr const char* ModuleNamespace = "ombrix:iq:module";

class TModuleMessages {
public:
    TModuleMessages(TPluginHost& host, IPluginEnvironment& env) : host_(host), env_(env) {}

    // Takes "ombrix:iq:module" iqs from the router.
    void Attach(TStanzaRouter& router);

    // A message with an "x" element from contact. True when the stanza is
    // dealt with (a library keeps it, or it was refused and released); false
    // when it is to be queued as a plain message. Only contacts of the
    // user's roster (not records made for a stranger's message) get the
    // answer for a module that is not here.
    bool ModuleMessageArrived(TNCUserRec& contact, ParserPtr& stanza);
    // The user opens a queued module message: true when its library handled
    // it (the caller confirms it and takes it out of the queue).
    bool ModuleMessageOpened(TNCUserRec& contact, const TXMLParser& stanza);
    // Requests from contacts of the roster go to their library; others are dropped.
    void ModuleRequest(ParserPtr stanza);

    // Not a record made for a stranger's message.
    static bool IsRosterContact(const TNCUserRec& contact);

private:
    TPluginHost& host_;
    IPluginEnvironment& env_;
};

} // namespace ombrix

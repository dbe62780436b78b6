#pragma once
// Stanzas in and out without a session: received units are injected through
// a router as the session routes them, and what the client sends is kept.

#include "session/ParserPtr.h"
#include "session/StanzaRouter.h"
#include "xml/XmlParserRegistry.h"

#include <QCoreApplication>

#include <string>
#include <vector>

namespace ombrix::test {

struct StanzaHarness {
    // Routes one unit as the session would, then runs what it posted.
    void Inject(const std::string& xml)
    {
        ParserPtr p(CreateParser());
        p->AddData(xml);
        router.Route(std::move(p));
        QCoreApplication::processEvents();
    }
    // What was sent since the last call.
    std::vector<std::string> TakeSent()
    {
        std::vector<std::string> out;
        out.swap(sent);
        return out;
    }

    TStanzaRouter router;
    std::vector<std::string> sent;
};

} // namespace ombrix::test

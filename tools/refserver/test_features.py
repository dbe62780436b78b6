"""Tests of the service's features beyond the core session: registration,
history, vCards, search, module relaying, tunnels and relays, banners, the
scripted user and the hostile generators. Raw XML over sockets, as in
test_refserver."""

import calendar
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gifwriter  # noqa: E402
import refserver  # noqa: E402
from test_refserver import HEADER, LOGIN, ServiceTest  # noqa: E402

ACCOUNTS = """
user alice pw-a
item bob@localhost | Bob | both | Friends
user bob pw-b
item alice@localhost | Alice | both | Friends
vcard <vCard xmlns="vcard-temp"><N><GIVEN>Bob</GIVEN><FAMILY>The Builder</FAMILY><NICKNAME/></N><EMAIL><INTERNET/>bob@example.org</EMAIL></vCard>
history alice | alice | 20240102T03:04:05 | Old news | "first line\\r\\nsecond | line"
history alice |  | 20240102T03:05:00 |  | my answer
user carol pw-c
vcard <vCard xmlns="vcard-temp"><FN>Carol Singer</FN><EMAIL><INTERNET/>CAROL@Example.ORG</EMAIL></vCard>
user dave pw-d
"""


class FeatureTest(ServiceTest):
    ACCOUNTS_TEXT = ACCOUNTS

    def iq(self, client, text, ident):
        return self.iq_raw(client, text, ident)[1]

    def iq_raw(self, client, text, ident):
        """The answer with the given id: its raw text and the parsed stanza."""
        client.send(text)
        unit = client.next(lambda u: u[0] == "stanza" and u[2].name == "iq" and u[2].get("id") == ident)
        return unit[1], unit[2]

    def control_ok(self, line):
        status, items = self.svc.control(line)
        self.assertTrue(status.startswith(("OK", "LIST")), "%s: %s" % (line, status))
        return status, items


def error_code(st):
    err = st.find("error")
    return err.get("code") if err is not None else None


class RegistrationTest(FeatureTest):
    GET = '<iq type="get" id="REG1"><query xmlns="jabber:iq:register"/></iq>'
    SET = '<iq type="set" id="REG2"><query xmlns="jabber:iq:register">%s</query></iq>'

    def test_default_form_then_account_and_login_on_the_same_stream(self):
        c = self.client()
        c.open()
        form = self.iq(c, self.GET, "REG1").query()
        fields = [(f.name, f.get("type"), f.get("order"), f.get("required")) for f in form.elements()]
        self.assertEqual(fields[:2], [("username", "text", "1", "1"), ("password1", "password", "2", "1")])
        kinds = [f[1] for f in fields]
        self.assertIn("country", kinds)
        self.assertIn("option", kinds)
        # Options follow their list field.
        self.assertEqual([f[0] for f in fields[kinds.index("option") + 1:]], ["o", "o", "o"])
        fields_sent = ("<username>erin</username><password1>a&lt;b&amp;&quot;c</password1>"
                       "<email>erin@example.org</email><country>0</country><sex>-1</sex>")
        self.assertEqual(str(self.iq(c, self.SET % fields_sent, "REG2")),
                         '<iq type="result" id="REG2"/>')
        # The new account logs in on the same stream, with the decoded password.
        c.send(LOGIN % ("L2", "erin", 'a&lt;b&amp;&quot;c', "ombrix1"))
        self.assertEqual(c.stanza("iq", id="L2").get("type"), "result")
        self.assertIn("erin", self.control_ok("ACCOUNTS")[1])
        self.assertEqual(self.control_ok("REGISTERED erin")[1],
                         ['<query xmlns="jabber:iq:register">%s</query>' % fields_sent])
        self.assertEqual(self.control_ok("REGISTERED alice")[1], [])

    def test_refused_submissions(self):
        cases = [  # the fields sent, the error code
            ("<username>bob</username><password1>x</password1>", "409"),
            ("<username>frank</username><password1></password1>", "406"),
            ("<password1>x</password1>", "406"),
            ("<username>a b@c</username><password1>x</password1>", "406"),
        ]
        for fields, code in cases:
            with self.subTest(fields=fields):
                c = self.client()
                c.open()
                raw, err = self.iq_raw(c, self.SET % fields, "REG2")
                self.assertEqual((err.get("type"), error_code(err)), ("error", code))
                self.assertTrue(err.child_text("error"))
                # The query comes back as sent, so the form can be shown again.
                self.assertIn('<query xmlns="jabber:iq:register">%s</query>' % fields, raw)
        self.assertEqual(self.control_ok("ACCOUNTS")[1], ["alice", "bob", "carol", "dave"])

    def test_registration_switched_off(self):
        self.control_ok("FAULT register off")
        c = self.client()
        c.open()
        self.assertEqual(error_code(self.iq(c, self.GET, "REG1")), "501")
        self.assertEqual(error_code(self.iq(c, self.SET % "<username>x</username><password1>y"
                                            "</password1>", "REG2")), "501")
        self.control_ok("FAULT register on")
        self.assertEqual(self.iq(c, self.GET, "REG1").get("type"), "result")


class StandardRegistrationTest(FeatureTest):
    ARGS = ("--register-form", "standard")

    def test_standard_form(self):
        c = self.client()
        c.open()
        form = self.iq(c, RegistrationTest.GET, "REG1").query()
        self.assertEqual([e.name for e in form.elements()], ["instructions", "username", "password"])
        self.assertEqual(error_code(self.iq(c, RegistrationTest.SET % "<username>zed</username>",
                                            "REG2")), "406")
        ok = self.iq(c, RegistrationTest.SET % "<username>zed</username><password>pw</password>",
                     "REG2")
        self.assertEqual(ok.get("type"), "result")
        c.send(LOGIN % ("L2", "zed", "pw", "r"))
        self.assertEqual(c.stanza("iq", id="L2").get("type"), "result")


class FormFileRegistrationTest(FeatureTest):
    FORM = '<nick type="text" show="Nick" required="1"/><username type="text"/><password1/>'

    def setUp(self):
        fd, self.form = tempfile.mkstemp(suffix=".xml")
        with os.fdopen(fd, "w") as f:
            f.write(self.FORM)
        self.ARGS = ("--register-form", self.form)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        os.unlink(self.form)

    def test_form_from_file_and_its_required_fields(self):
        c = self.client()
        c.open()
        self.assertIn('<query xmlns="jabber:iq:register">%s</query>' % self.FORM,
                      self.iq_raw(c, RegistrationTest.GET, "REG1")[0])
        self.assertEqual(error_code(self.iq(c, RegistrationTest.SET
                                            % "<username>u</username><password1>p</password1>",
                                            "REG2")), "406")
        self.assertEqual(self.iq(c, RegistrationTest.SET % "<nick>N</nick><username>u</username>"
                                 "<password1>p</password1>", "REG2").get("type"), "result")


class PrivateFaultTest(FeatureTest):
    GET = ('<iq type="get" id="%s"><query xmlns="jabber:iq:private">'
           '<ombrix xmlns="client:settings"/></query></iq>')
    SET = ('<iq type="set" id="%s"><query xmlns="jabber:iq:private">'
           '<ombrix xmlns="client:groups"><son v="1"/></ombrix></query></iq>')

    def test_listing_and_faults(self):
        c = self.client("alice", "pw-a")
        self.assertEqual(self.iq(c, self.SET % "S1", "S1").get("type"), "result")
        self.assertEqual(self.control_ok("PRIVATE alice")[1],
                         ['<ombrix xmlns="client:groups"><son v="1"/></ombrix>'])
        self.control_ok("FAULT private error")
        err = self.iq(c, self.GET % "G1", "G1")
        # The error repeats the request's document, as a server's error does.
        self.assertEqual((err.get("type"), error_code(err), str(err.query().find("ombrix"))),
                         ("error", "500", '<ombrix xmlns="client:settings"/>'))
        self.control_ok("FAULT private silent")
        c.send(self.GET % "G2")
        c.send(self.SET % "S2")
        c.nothing()
        self.control_ok("FAULT private normal")
        self.assertEqual(self.iq(c, self.GET % "G3", "G3").get("type"), "result")
        self.assertEqual(len(self.control_ok("PRIVATE alice")[1]), 1)
        self.assertTrue(self.svc.control("PRIVATE nobody")[0].startswith("ERR"))


class StampTest(FeatureTest):
    ENV = {"TZ": "Asia/Tokyo"}

    def test_delay_stamps_are_utc(self):
        alice = self.client("alice", "pw-a")
        before = time.time()
        alice.send('<message to="dave@localhost" id="m1"><body>x</body></message>')
        alice.nothing()
        dave = self.client("dave", "pw-d")
        stamp = dave.stanza("message").find("x").get("stamp")
        sent = calendar.timegm(time.strptime(stamp, "%Y%m%dT%H:%M:%S"))
        # Local time in Tokyo would be nine hours ahead.
        self.assertLess(abs(sent - before), 120, stamp)


class HistoryTest(FeatureTest):
    PAGE = ('<iq type="get" id="%s"><query xmlns="ombrix:iq:history"><history from="%s">'
            '<limit size="10" page="%d"/></history></query></iq>')
    CLEAN = ('<iq type="set" id="H9"><query xmlns="ombrix:iq:history"><history from="%s">'
             '<clean/></history></query></iq>')

    def page(self, client, peer, number):
        reply = self.iq(client, self.PAGE % ("H%d" % number, peer, number), "H%d" % number)
        self.assertEqual(reply.get("type"), "result")
        history = reply.query().find("history")
        self.assertEqual(history.get("from"), peer)
        return history.findall("message")

    def test_pages_of_an_exchange_and_clean(self):
        alice = self.client("alice", "pw-a", resource="a")
        dave = self.client("dave", "pw-d", resource="d")
        for i in range(25):
            sender, to = (alice, "dave") if i % 2 == 0 else (dave, "alice")
            sender.send('<message to="%s@localhost" id="m%d"><subject>s%d</subject>'
                        '<body>b%d</body></message>' % (to, i, i, i))
            (dave if sender is alice else alice).stanza("message", id="m%d" % i)
        pages = [self.page(alice, "dave@localhost", n) for n in (1, 2, 3, 4)]
        self.assertEqual([len(p) for p in pages], [10, 10, 5, 0])
        # Page 1 holds the newest; alice's own copies carry no "from".
        first = pages[0][0]
        self.assertEqual(first.child_text("subject"), "s24")
        self.assertEqual(first.get("from"), "")
        received = pages[0][1]
        self.assertEqual((received.child_text("body"), received.get("from")), ("b23", "dave@localhost/d"))
        stamp = received.find("x")
        self.assertEqual(stamp.get("xmlns"), "jabber:x:delay")
        self.assertLess(abs(calendar.timegm(time.strptime(stamp.get("stamp"), "%Y%m%dT%H:%M:%S"))
                            - time.time()), 120)
        self.assertEqual(pages[2][-1].child_text("subject"), "s0")
        # Clean erases the asker's copy only.
        self.assertEqual(str(self.iq(alice, self.CLEAN % "dave@localhost", "H9")),
                         '<iq type="result" id="H9"/>')
        self.assertEqual(self.page(alice, "dave@localhost", 1), [])
        self.assertEqual(len(self.page(dave, "alice@localhost", 1)), 10)
        self.assertEqual(len(self.control_ok("HISTORY dave alice")[1]), 25)
        self.assertEqual(self.control_ok("HISTORY alice dave@localhost")[1], [])

    def test_seeded_history(self):
        bob = self.client("bob", "pw-b")
        raw = self.iq_raw(bob, self.PAGE % ("H1", "alice@localhost", 1), "H1")[0]
        self.assertIn(
            '<history from="alice@localhost">'
            '<message to="alice@localhost"><body>my answer</body>'
            '<x xmlns="jabber:x:delay" stamp="20240102T03:05:00"/></message>'
            '<message from="alice@localhost"><subject>Old news</subject>'
            '<body>first line\r\nsecond | line</body>'
            '<x xmlns="jabber:x:delay" stamp="20240102T03:04:05"/></message></history>', raw)
        self.assertEqual(len(self.control_ok("HISTORY bob alice")[1]), 2)

    def test_faults(self):
        bob = self.client("bob", "pw-b")
        self.control_ok("FAULT history error")
        self.assertEqual(error_code(self.iq(bob, self.PAGE % ("E1", "alice@localhost", 1), "E1")),
                         "500")
        self.control_ok("FAULT history silent")
        bob.send(self.PAGE % ("E2", "alice@localhost", 1))
        bob.nothing()
        self.control_ok("FAULT history normal")
        self.assertEqual(len(self.page(bob, "alice@localhost", 1)), 2)


class VCardTest(FeatureTest):
    CARD = ('<vCard xmlns="vcard-temp"><N><GIVEN>Al</GIVEN><FAMILY>AT&amp;T &lt;x&gt;</FAMILY>'
            '<NICKNAME></NICKNAME></N><TEL><WORK/><VOICE/>12</TEL></vCard>')
    GET = '<iq type="get" to="%s" id="%s"><vCard xmlns="vcard-temp"/></iq>'

    def test_own_card_stored_verbatim_and_read_by_others(self):
        alice = self.client("alice", "pw-a", resource="a")
        alice.send('<iq type="set">%s</iq>' % self.CARD)
        self.assertEqual(str(alice.stanza("iq", type="result")), '<iq type="result"/>')
        self.assertEqual(self.control_ok("VCARD alice")[1], [self.CARD])
        bob = self.client("bob", "pw-b", resource="b")
        raw = self.iq_raw(bob, self.GET % ("alice@localhost", "v1"), "v1")[0]
        self.assertEqual(raw, '<iq type="result" id="v1" from="alice@localhost" '
                              'to="bob@localhost/b">%s</iq>' % self.CARD)
        own = self.iq(alice, self.GET % ("alice@localhost", "v2"), "v2")
        self.assertEqual(own.get("from"), "alice@localhost")

    def test_answers(self):
        alice = self.client("alice", "pw-a")
        cases = [
            # to, type, code (None: result), card
            ("dave@localhost", "result", None, '<vCard xmlns="vcard-temp"/>'),
            ("bob@localhost", "result", None, "GIVEN"),
            ("nobody@localhost", "error", "404", None),
        ]
        for to, typ, code, card in cases:
            with self.subTest(to=to):
                reply = self.iq(alice, self.GET % (to, "x"), "x")
                self.assertEqual((reply.get("type"), error_code(reply), reply.get("from")),
                                 (typ, code, to))
                if card:
                    self.assertIn(card, str(reply.find("vCard")))
        # Another user's card cannot be written.
        alice.send('<iq type="set" id="w" to="bob@localhost">%s</iq>' % self.CARD)
        self.assertEqual(error_code(alice.stanza("iq", id="w")), "403")
        self.assertIn("Bob", self.control_ok("VCARD bob")[1][0])
        self.assertEqual(self.control_ok("VCARD dave")[1], [])


class SearchTest(FeatureTest):
    FIELDS = '<iq type="get" id="F1" to="localhost"><query xmlns="jabber:iq:search"/></iq>'
    FIND = ('<iq type="set" id="%s" to="localhost"><query xmlns="jabber:iq:search">'
            '<%s>%s</%s></query></iq>')

    def find(self, client, field, text):
        reply = self.iq(client, self.FIND % ("S", field, text, field), "S")
        self.assertEqual((reply.get("type"), reply.get("from")), ("result", "localhost"))
        return reply.query()

    def test_fields_and_matches(self):
        alice = self.client("alice", "pw-a")
        fields = self.iq(alice, self.FIELDS, "F1")
        self.assertEqual(fields.get("from"), "localhost")
        self.assertEqual([(f.name, f.get("show")) for f in fields.query().elements()],
                         [("username", "User name"), ("fullname", "Full name"), ("email", "E-mail")])
        cases = [
            ("username", "O", ["bob", "carol"]),
            ("fullname", "the builder", ["bob"]),
            ("fullname", "singer", ["carol"]),
            ("email", "example.org", ["bob", "carol"]),
            ("username", "zz", []),
            ("nickname-unknown", "a", []),
        ]
        for field, text, users in cases:
            with self.subTest(field=field, text=text):
                items = self.find(alice, field, text).findall("item")
                self.assertEqual([i.child_text("username") for i in items], users)
        item = self.find(alice, "username", "carol").find("item")
        self.assertEqual(str(item), '<item jid="carol@localhost"><username>carol</username>'
                                    '<fullname>Carol Singer</fullname>'
                                    '<email>CAROL@Example.ORG</email></item>')
        # No match: nothing but the query.
        self.assertEqual(str(self.find(alice, "username", "zz")), '<query xmlns="jabber:iq:search"/>')

    def test_faults(self):
        alice = self.client("alice", "pw-a")
        self.control_ok("FAULT search error")
        self.assertEqual(error_code(self.iq(alice, self.FIELDS, "F1")), "500")
        self.control_ok("FAULT search silent")
        alice.send(self.FIELDS)
        alice.nothing()
        self.control_ok("FAULT search normal")
        self.assertEqual(len(self.find(alice, "username", "").findall("item")), 4)


class SearchLimitTest(FeatureTest):
    ARGS = ("--search-limit", "2")

    def test_truncated(self):
        alice = self.client("alice", "pw-a")
        query = self.iq(alice, SearchTest.FIND % ("S", "username", "", "username"), "S").query()
        self.assertEqual([e.name for e in query.elements()], ["item", "item", "truncated"])


class ModuleTest(FeatureTest):
    MESSAGE = ('<message to="%s" id="mm1"><body>x</body>'
               '<x xmlns="ombrix:x:moduleSMPL"><ping/></x></message>')

    def test_module_stanzas_are_relayed_with_from(self):
        alice = self.client("alice", "pw-a", resource="a")
        bob = self.client("bob", "pw-b", resource="b")
        alice.send(self.MESSAGE % "bob@localhost")
        m = bob.stanza("message", id="mm1")
        self.assertEqual((m.get("from"), m.find("x").get("xmlns")),
                         ("alice@localhost/a", "ombrix:x:moduleSMPL"))
        for typ, to in (("set", "bob@localhost"), ("get", "bob@localhost/b"),
                        ("result", "bob@localhost/b"), ("error", "bob@localhost")):
            with self.subTest(type=typ, to=to):
                alice.send('<iq type="%s" id="q-%s" to="%s"><query xmlns="ombrix:iq:module">'
                           '<module id="SMPL"><pong/></module></query></iq>' % (typ, typ, to))
                got = bob.stanza("iq", id="q-" + typ)
                self.assertEqual((got.get("type"), got.get("from")), (typ, "alice@localhost/a"))
                self.assertEqual(got.query().find("module").get("id"), "SMPL")

    def test_a_user_without_the_module_answers_notsupported(self):
        alice = self.client("alice", "pw-a", resource="a")
        bob = self.client("bob", "pw-b", resource="b")
        alice.stanza("presence")
        self.control_ok("NOTSUPPORTED bob on")
        alice.send(self.MESSAGE % "bob@localhost")
        answer = alice.stanza("iq", type="set")
        self.assertEqual(
            str(answer).replace(answer.get("id"), "ID"),
            '<iq type="set" id="ID" to="alice@localhost/a" from="bob@localhost/b">'
            '<query xmlns="ombrix:iq:module"><module id="SMPL"><notsupported/></module></query></iq>')
        bob.stanza("message", id="mm1")  # still delivered, as a plain message
        # Plain messages and short namespaces are not module messages.
        alice.send('<message to="bob@localhost"><body>x</body><x xmlns="ombrix:x:modul"/></message>')
        alice.nothing()
        self.control_ok("NOTSUPPORTED bob off")
        alice.send(self.MESSAGE % "bob@localhost")
        alice.nothing()


def read_exactly(sock, n, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


class TunnelBase(FeatureTest):
    ANNOUNCE = ('<iq type="set" id="A1"><query xmlns="ombrix:iq:ip"><ip>127.0.0.1</ip>'
                '<port>%s</port></query></iq>')
    IP = '<iq type="get" id="I1"><query xmlns="ombrix:iq:ip"><jid to="%s"/></query></iq>'
    TUNNEL = ('<iq type="get" id="T1"><query xmlns="ombrix:iq:tunnel">'
              '<tunnel to="%s" type="tcp"/></query></iq>')

    def pair(self, bob_port="5233"):
        alice = self.client("alice", "pw-a", resource="a")
        bob = self.client("bob", "pw-b", resource="b")
        alice.stanza("presence")  # each other's
        bob.stanza("presence")
        bob.send(self.ANNOUNCE % bob_port)
        bob.nothing()
        return alice, bob

    def tunnel(self, alice, bob):
        """The key, after checking the answer and the offer."""
        result = self.iq(alice, self.TUNNEL % "bob@localhost/b", "T1")
        q = result.query()
        self.assertEqual((result.get("type"), result.get("from"), q.find("tunnel").get("to")),
                         ("result", "", "bob@localhost/b"))
        self.assertEqual((q.child_text("to"), q.child_text("port")),
                         ("127.0.0.1", str(self.svc.relay_port)))
        offer = bob.stanza("iq", type="set")
        oq = offer.query()
        self.assertEqual((offer.get("from"), oq.get("xmlns"), oq.find("tunnel").get("from")),
                         ("", "ombrix:iq:tunnel", "alice@localhost/a"))
        self.assertEqual([oq.child_text(n) for n in ("to", "port", "key")],
                         [q.child_text(n) for n in ("to", "port", "key")])
        return q.child_text("key")

    def side(self, letter, key):
        sock = socket.create_connection(("127.0.0.1", self.svc.relay_port), timeout=5)
        self.addCleanup(sock.close)
        sock.sendall(letter + bytes([len(key)]) + key.encode())
        return sock

    def wait_relay_state(self, state):
        deadline = time.monotonic() + 10
        while True:
            entries = self.control_ok("RELAYS")[1]
            if "state=%s " % state in entries[-1] or time.monotonic() > deadline:
                return entries
            time.sleep(0.05)


class TunnelTest(TunnelBase):
    def test_ip_answer_direct_or_tunnel(self):
        alice, bob = self.pair()
        q = self.iq(alice, self.IP % "bob@localhost/b", "I1").query()
        self.assertEqual((q.child_text("ip"), q.child_text("port")), ("127.0.0.1", "5233"))
        self.control_ok("RELAY on")
        q = self.iq(alice, self.IP % "bob@localhost/b", "I1").query()
        self.assertEqual(str(q), '<query xmlns="ombrix:iq:ip"><tunnel to="bob@localhost/b"/></query>')
        self.control_ok("RELAY off")
        bob.send(self.ANNOUNCE % "-1")  # no listener on bob's side
        bob.nothing()
        q = self.iq(alice, self.IP % "bob@localhost/b", "I1").query()
        self.assertEqual(q.find("tunnel").get("to"), "bob@localhost/b")
        self.assertEqual(error_code(self.iq(alice, self.IP % "carol@localhost/x", "I1")), "404")
        self.assertEqual(error_code(self.iq(alice, self.TUNNEL % "carol@localhost/x", "T1")), "404")

    def test_relay_joins_and_copies_both_ways(self):
        alice, bob = self.pair()
        key = self.tunnel(alice, bob)
        s = self.side(b"S", key)
        self.assertEqual(read_exactly(s, 1), b"A")
        r = self.side(b"R", key)
        self.assertEqual((read_exactly(s, 1), read_exactly(r, 1)), (b"C", b"C"))
        big = os.urandom(1 << 20)
        s.sendall(big[:1000])
        self.assertEqual(read_exactly(r, 1000), big[:1000])
        r.sendall(b"answer")
        self.assertEqual(read_exactly(s, 6), b"answer")
        s.sendall(big[1000:])
        self.assertEqual(read_exactly(r, len(big) - 1000, 20), big[1000:])
        s.close()
        self.assertEqual(r.recv(1), b"")  # the relay passes the end on
        r.close()
        entries = self.wait_relay_state("closed")
        self.assertEqual(entries, ["key=%s requester=alice@localhost/a peer=bob@localhost/b "
                                   "state=closed s_to_r=%d r_to_s=6" % (key, len(big))])
        # The key was used up.
        again = self.side(b"S", key)
        self.assertEqual(read_exactly(again, 1), b"D")
        self.assertEqual(read_exactly(self.side(b"R", "no-such-key"), 1), b"D")

    def test_relay_faults(self):
        alice, bob = self.pair()
        self.control_ok("RELAY hold")
        key = self.tunnel(alice, bob)
        s, r = self.side(b"S", key), self.side(b"R", key)
        self.assertEqual((read_exactly(s, 1), read_exactly(r, 1)), (b"A", b"A"))
        r.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            r.recv(1)  # never "C"
        self.control_ok("RELAY refuse")
        key = self.tunnel(alice, bob)
        self.assertEqual(read_exactly(self.side(b"S", key), 1), b"D")
        self.control_ok("RELAY normal")
        self.control_ok("RELAY cut 100")
        key = self.tunnel(alice, bob)
        s, r = self.side(b"S", key), self.side(b"R", key)
        read_exactly(s, 2)
        self.assertEqual(read_exactly(r, 1), b"C")
        s.sendall(b"x" * 300)
        got = b""
        with self.assertRaises(ConnectionResetError):  # cut, not ended
            while True:
                piece = r.recv(1000)
                self.assertTrue(piece)
                got += piece
        self.assertEqual(got, b"x" * 100)
        self.assertIn("state=cut s_to_r=100", self.control_ok("RELAYS")[1][-1])


    def test_issued_key_joins_without_sessions(self):
        key = self.control_ok("RELAY issue")[0].split()[1]
        self.assertRegex(key, "^[0-9a-f]{32}$")
        s = self.side(b"S", key)
        self.assertEqual(read_exactly(s, 1), b"A")
        r = self.side(b"R", key)
        self.assertEqual((read_exactly(s, 1), read_exactly(r, 1)), (b"C", b"C"))
        s.sendall(b"ping")
        self.assertEqual(read_exactly(r, 4), b"ping")
        self.assertIn("key=%s requester=control peer=control" % key, self.control_ok("RELAYS")[1][-1])


class ShortKeyTest(TunnelBase):
    ARGS = ("--relay-key-life", "0.2")

    def test_expired_key(self):
        alice, bob = self.pair()
        key = self.tunnel(alice, bob)
        time.sleep(0.5)
        self.assertEqual(read_exactly(self.side(b"S", key), 1), b"D")
        self.assertIn("reason=expired_key", self.control_ok("RELAYS")[1][-1])


def gif_pixels(data):
    """Colour indices of the first image of a GIF: an LZW decoder of its own."""
    assert data[:6] == b"GIF89a"
    packed = data[10]
    pos = 13 + (3 << ((packed & 7) + 1) if packed & 0x80 else 0)
    while data[pos] == 0x21:  # extensions
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C
    width, height = struct.unpack("<HH", data[pos + 5:pos + 9])
    min_size = data[pos + 10]
    pos += 11
    stream = b""
    while data[pos]:
        stream += data[pos + 1:pos + 1 + data[pos]]
        pos += data[pos] + 1
    clear, end = 1 << min_size, (1 << min_size) + 1
    bits = int.from_bytes(stream, "little")
    offset, width_bits, table, prev, out = 0, min_size + 1, None, None, []
    while True:
        code = (bits >> offset) & ((1 << width_bits) - 1)
        offset += width_bits
        if code == clear:
            table = [[i] for i in range(clear)] + [None, None]
            width_bits, prev = min_size + 1, None
            continue
        if code == end:
            break
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else prev + prev[:1]
            table.append(prev + entry[:1])
            if len(table) == (1 << width_bits) and width_bits < 12:
                width_bits += 1
        out += entry
        prev = entry
    return width, height, out


class BannerTest(FeatureTest):
    REQUEST = b"GET /getadv.php?sid=alice@localhost&what=468x60 HTTP/1.0\r\nHOST: adv.localhost\r\n\r\n"

    def fetch(self, request=REQUEST, limit=None):
        sock = socket.create_connection(("127.0.0.1", self.svc.http_port), timeout=5)
        with sock:
            sock.sendall(request)
            data = b""
            while limit is None or len(data) < limit:
                piece = sock.recv(65536)
                if not piece:
                    break
                data += piece
        return data

    def test_answer_and_recorded_request(self):
        head, body = self.fetch().split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.0 200"))
        click, hint, picture = body.split(b"\r\n", 2)
        self.assertEqual((click, hint), (b"http://localhost/", b"Ombrix reference banner"))
        self.assertEqual(gif_pixels(picture)[:2], (468, 60))
        self.assertEqual(self.control_ok("BANNERS")[1], [self.REQUEST.decode()])
        cases = [("gif", lambda p: len(p) > 1000 and gif_pixels(p)[:2] == (468, 60)),
                 ("anim", lambda p: len(p) > 1000 and p.count(b"\x21\xf9\x04") == 2),
                 ("small", lambda p: len(p) == 900 and gif_pixels(p)[:2] == (8, 8)),
                 ("notgif", lambda p: len(p) > 1000 and not p.startswith(b"GIF"))]
        for kind, check in cases:
            with self.subTest(kind=kind):
                self.control_ok('BANNER http://x.example/?a=1 "two words" %s' % kind)
                click, hint, picture = self.fetch().split(b"\r\n\r\n", 1)[1].split(b"\r\n", 2)
                self.assertEqual((click, hint), (b"http://x.example/?a=1", b"two words"))
                self.assertTrue(check(picture))
        self.assertTrue(self.svc.control("BANNER a b png")[0].startswith("ERR"))

    def test_gif_writer_pixels_round_trip(self):
        frame = [(x * y) % 4 for y in range(7) for x in range(11)]
        data = gifwriter.gif(11, 7, gifwriter.BANNER_COLOURS, [frame])
        self.assertEqual(gif_pixels(data), (11, 7, frame))
        big = [(i * 7) % 16 for i in range(40 * 30)]
        colours = [(i, i, i) for i in range(16)]
        self.assertEqual(gif_pixels(gifwriter.gif(40, 30, colours, [big]))[2], big)
        # Packed: codes grow past 9 bits and the table is cleared when full.
        noisy = [(i * i * 31 + i // 7) % 16 for i in range(200 * 120)]
        packed = gifwriter.gif(200, 120, colours, [noisy], packed=True)
        self.assertEqual(gif_pixels(packed)[2], noisy)
        self.assertLess(len(packed), len(gifwriter.gif(200, 120, colours, [noisy])))

    def test_faults(self):
        self.control_ok("FAULT banner 404")
        self.assertTrue(self.fetch().startswith(b"HTTP/1.0 404"))
        self.control_ok("FAULT banner header")
        data = self.fetch(limit=200000)
        self.assertGreaterEqual(len(data), 200000)
        self.assertNotIn(b"\r\n\r\n", data)
        self.control_ok("FAULT banner body")
        data = self.fetch(limit=1 << 20)
        self.assertGreaterEqual(len(data) - data.index(b"\r\n\r\n"), 1 << 19)
        self.control_ok("FAULT banner trickle 100")
        sock = socket.create_connection(("127.0.0.1", self.svc.http_port), timeout=5)
        with sock:
            sock.sendall(self.REQUEST)
            pieces = [sock.recv(65536) for _ in range(3)]
        self.assertEqual(pieces, [b"H", b"T", b"T"])
        self.control_ok("FAULT banner normal")
        self.assertTrue(self.fetch().startswith(b"HTTP/1.0 200"))


class BotTest(FeatureTest):
    ARGS = ("--bot", "bob", "--bot-delay", "0")

    def test_welcome_and_answer(self):
        self.assertEqual(self.control_ok("ONLINE")[1], ["bob/bot"])
        alice = self.client("alice", "pw-a", resource="a")
        p = alice.stanza("presence")
        self.assertEqual((p.get("from"), p.child_text("show")), ("bob@localhost/bot", "chat"))
        raw, welcome = alice.next(lambda u: u[0] == "stanza" and u[2].name == "message")[1:]
        self.assertEqual((welcome.get("from"), welcome.get("to")), ("bob@localhost/bot", "alice@localhost/a"))
        self.assertTrue(welcome.get("id"))
        # Markup escaped once more in the body, lines broken with CR LF.
        self.assertIn("<body>&lt;b&gt;Welcome to Ombrix, alice!&lt;/b&gt;\r\n", raw)
        self.assertIn('&lt;font size=&quot;4&quot; color=&quot;#0000FF&quot;&gt;', raw)
        alice.send('<message to="bob@localhost" id="q1"><subject>Hi</subject>'
                   '<body>&lt;b&gt;one&lt;/b&gt; &amp;amp; two\r\nthree &amp;lt;x&amp;gt;\r\n\r\n</body></message>')
        raw, reply = alice.next(lambda u: u[0] == "stanza" and u[2].name == "message")[1:]
        self.assertEqual(reply.child_text("subject"), "Re: Hi")
        self.assertIn("<body>&lt;b&gt;You wrote:&lt;/b&gt;\r\n&amp;gt; one &amp;amp; two\r\n"
                      "&amp;gt; three &amp;lt;x&amp;gt;\r\n&lt;i&gt;Thank you, I read every word."
                      "&lt;/i&gt;</body>", raw)
        # The bot confirmed alice's message; once welcomed, not again on a new login.
        self.assertEqual(self.control_ok("STORED bob")[1], [])
        alice.close()
        alice = self.client("alice", "pw-a", resource="a2")
        alice.stanza("presence")
        for m in (welcome, reply):  # unconfirmed: offered again, nothing new
            self.assertEqual(alice.stanza("message").get("id"), m.get("id"))
        alice.nothing()

    def test_subscription_request_is_accepted(self):
        carol = self.client("carol", "pw-c")
        carol.send('<presence to="bob@localhost" type="subscribe"/>')
        self.assertEqual(carol.stanza("presence", type="subscribed").get("from"), "bob@localhost")
        self.assertEqual(carol.stanza("presence", type="subscribe").get("from"), "bob@localhost")


class HostileTest(FeatureTest):
    def flood(self, client, line):
        status = self.control_ok(line)[0]
        size = int(status.split()[1])
        data = b""
        client.sock.settimeout(5)
        while len(data) < size:
            data += client.sock.recv(size - len(data))
        return data.decode("latin-1")

    def test_floods(self):
        alice = self.client("alice", "pw-a")
        alice.nothing()
        self.svc.control("CLEAR alice")

        def stanzas(text):
            p = refserver.StreamParser()
            p.feed(HEADER.encode())
            return [u[2] for u in p.feed(text.encode("latin-1")) if u[0] == "stanza"]

        got = stanzas(self.flood(alice, "FLOOD alice messages 500"))
        self.assertEqual(len({m.get("from") for m in got}), 500)
        self.assertTrue(all(m.name == "message" and "@flood.invalid/" in m.get("from") for m in got))
        got = stanzas(self.flood(alice, "FLOOD alice presence 30"))
        self.assertEqual(len({p.get("from") for p in got if p.name == "presence"}), 30)
        got = stanzas(self.flood(alice, "FLOOD alice pushes 20"))
        self.assertEqual(len(got), 20)
        self.assertEqual(len(self.control_ok("ROSTER alice")[1]), 21)
        got = stanzas(self.flood(alice, "FLOOD alice errors 3 bob@localhost/x"))
        self.assertEqual([(e.get("type"), e.get("from")) for e in got], [("error", "bob@localhost/x")] * 3)
        self.assertIn("password", got[0].child_text("error"))
        self.assertEqual(len(set(e.get("id") for e in got)), 3)
        big = self.flood(alice, "FLOOD alice bigunit 100000")
        self.assertEqual(len(big), 100000)
        self.assertEqual(len(stanzas(big)), 1)
        deep = stanzas(self.flood(alice, "FLOOD alice nested 500"))[0]
        depth, e = 0, deep.find("body")
        while e.find("a") is not None:
            e, depth = e.find("a"), depth + 1
        self.assertEqual(depth, 500)
        self.assertEqual(self.flood(alice, "FLOOD alice text 10"), "x" * 10)
        self.assertEqual(len(self.flood(alice, "FLOOD alice random 4096 7")), 4096)
        # The record keeps a summary, not the megabytes.
        self.assertEqual(self.control_ok("RECEIVED alice")[1][-1],
                         "<!-- FLOOD random 4096: 4096 bytes -->")
        self.assertTrue(self.svc.control("FLOOD carol messages 1")[0].startswith("ERR"))
        self.assertTrue(self.svc.control("FLOOD alice junk 1")[0].startswith("ERR"))

    def test_stream_error(self):
        alice = self.client("alice", "pw-a")
        self.control_ok('STREAMERROR alice system-shutdown "Back <soon>"')
        err = alice.next(lambda u: u[0] == "stanza")[1]
        self.assertEqual(err, '<stream:error><system-shutdown xmlns="urn:ietf:params:xml:ns:xmpp-streams"/>'
                              '<text xmlns="urn:ietf:params:xml:ns:xmpp-streams">Back &lt;soon&gt;</text>'
                              '</stream:error>')
        alice.next(lambda u: u[0] == "end")
        alice.pump(2)
        self.assertTrue(alice.closed)

    def test_probe(self):
        alice = self.client("alice", "pw-a")
        status = [None]
        t = threading.Thread(target=lambda: status.__setitem__(0, self.svc.control("PROBE alice 10")[0]))
        t.start()
        req = alice.stanza("iq", type="get")
        alice.send('<iq type="result" id="%s"/>' % req.get("id"))
        t.join()
        self.assertEqual(status[0], "OK %s" % req.get("id"))
        self.assertEqual(self.svc.control("PROBE alice 0.3")[0], "ERR timeout")  # nobody answers
        self.assertTrue(self.svc.control("PROBE carol 1")[0].startswith("ERR"))


if __name__ == "__main__":
    unittest.main()

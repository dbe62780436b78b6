"""Tests of the reference service, speaking raw XML over sockets."""

import json
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import refserver  # noqa: E402  (for its stream parser only)

HEADER = ('<stream:stream to="localhost" xmlns="jabber:client" '
          'xmlns:stream="http://etherx.jabber.org/streams">')
LOGIN = ('<iq type="set" id="%s"><query xmlns="jabber:iq:auth"><username>%s</username>'
         '<password>%s</password><resource>%s</resource></query></iq>')
PING = "<iq type='get' id='ping'><query xmlns='jabber:iq:echo'/></iq>"

ACCOUNTS = """
# test accounts
user alice pw-a
item bob@localhost | Bob | both | Friends
item carol@localhost |  | none |
item dave | Dave | to | Work, Chess
user bob pw-b
private <ombrix xmlns="client:settings"><subyes v="1"/></ombrix>
item alice@localhost | Alice | both | Friends
user carol pw-c
user dave pw-d
"""

STATE_DIR = tempfile.mkdtemp(prefix="refserver-test-")  # certificate made once


class Service:
    def __init__(self, accounts=ACCOUNTS, args=(), env=None):
        fd, self.accounts = tempfile.mkstemp(suffix=".txt")
        with os.fdopen(fd, "w") as f:
            f.write(accounts)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "refserver.py"), "--accounts", self.accounts,
             "--port", "0", "--tls-port", "0", "--state-dir", STATE_DIR,
             "--max-lifetime", "120", "--exit-on-stdin-eof", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, **(env or {})))
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError("service did not start: %r %r" % (line, self.proc.stderr.read()))
        self.info = dict(f.split("=", 1) for f in line.split()[1:])
        self.port = int(self.info["port"])
        self.tls_port = int(self.info["tls_port"])
        self.control_port = int(self.info["control_port"])
        self.relay_port = int(self.info["relay_port"])
        self.http_port = int(self.info["http_port"])

    def control(self, line):
        """Returns (status line, listed items)."""
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=15) as c:
            c.sendall(line.encode("latin-1") + b"\n")
            f = c.makefile("rb")
            status = f.readline().decode("latin-1").rstrip("\n")
            items = []
            if status.startswith("LIST "):
                items = [json.loads(f.readline()) for _ in range(int(status[5:]))]
            return status, items

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()
        os.unlink(self.accounts)


class Client:
    def __init__(self, service, tls=False):
        sock = socket.create_connection(("127.0.0.1", service.tls_port if tls else service.port),
                                        timeout=5)
        if tls:
            ctx = ssl.create_default_context(cafile=service.info["cert"])
            sock = ctx.wrap_socket(sock, server_hostname="localhost")
        self.sock = sock
        self.parser = refserver.StreamParser()
        self.inbox = []
        self.closed = False

    def send(self, text):
        self.sock.sendall(text.encode("latin-1"))

    def pump(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        except (ConnectionError, OSError):
            data = b""
        if not data:
            self.closed = True
            return
        self.inbox += self.parser.feed(data)

    def next(self, match=lambda e: True, timeout=3.0):
        """First received unit (kind, raw, ...) that matches; fails after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            for i, unit in enumerate(self.inbox):
                if match(unit):
                    return self.inbox.pop(i)
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("nothing matched; got %r" % [u[1] for u in self.inbox])
            self.pump(left)

    def stanza(self, name, timeout=3.0, **attrs):
        def match(u):
            return (u[0] == "stanza" and u[2].name == name
                    and all(u[2].get(k.rstrip("_")) == v for k, v in attrs.items()))
        return self.next(match, timeout)[2]

    def nothing(self, wait=0.4):
        """Asserts that no stanza arrives (answering the probe proves the order)."""
        self.send(PING)
        unit = self.next(lambda u: u[0] == "stanza", wait + 2)
        assert unit[2].get("id") == "ping", "unexpected %s" % unit[1]

    def open(self):
        self.send(HEADER)
        return self.next(lambda u: u[0] == "header")

    def login(self, user, password, resource="ombrix", presence=True):
        self.open()
        self.send(LOGIN % ("L1", user, password, resource))
        result = self.stanza("iq", id="L1")
        assert result.get("type") == "result", str(result)
        if presence:
            self.send("<presence/>")
        return result

    def close(self):
        self.sock.close()


class ServiceTest(unittest.TestCase):
    ACCOUNTS_TEXT = ACCOUNTS
    ARGS = ()
    ENV = None

    def setUp(self):
        self.svc = Service(self.ACCOUNTS_TEXT, self.ARGS, self.ENV)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.svc.stop()

    def client(self, user=None, password=None, tls=False, **kw):
        c = Client(self.svc, tls)
        self.clients.append(c)
        if user:
            c.login(user, password, **kw)
        return c

    def sent(self, user):
        status, items = self.svc.control("SENT " + user)
        self.assertTrue(status.startswith("LIST"), status)
        return items


class StreamParserTest(unittest.TestCase):
    STREAM = (HEADER + " <iq a=\"x>y\" b='q\"'/>\n"
              "<message to='b'><body>caf\xe9 &amp; <i>x</i></body><x xmlns='d'/></message>"
              "  <presence/></stream:stream>").encode("latin-1")

    def units(self, pieces):
        p = refserver.StreamParser()
        out = []
        for piece in pieces:
            out += [(u[0], u[1]) for u in p.feed(piece)]
        return out

    def test_units_do_not_depend_on_how_bytes_arrive(self):
        whole = self.units([self.STREAM])
        self.assertEqual([u[1] for u in whole], [
            HEADER, " ", "<iq a=\"x>y\" b='q\"'/>", "\n",
            "<message to='b'><body>caf\xe9 &amp; <i>x</i></body><x xmlns='d'/></message>",
            " ", " ", "<presence/>", "</stream:stream>"])
        self.assertEqual(self.units(bytes([b]) for b in self.STREAM), whole)

    def test_a_stanzas_children_keep_their_raw_text(self):
        stream = (HEADER + "<iq type='set'><vCard xmlns='vcard-temp'><N><GIVEN>a&amp;b</GIVEN></N>"
                  "<x/></vCard><q a=\"1\" /></iq>").encode("latin-1")
        for pieces in ([stream], [bytes([b]) for b in stream]):
            p = refserver.StreamParser()
            stanzas = [u[2] for piece in pieces for u in p.feed(piece) if u[0] == "stanza"]
            self.assertEqual([c.raw for c in stanzas[0].elements()],
                             ["<vCard xmlns='vcard-temp'><N><GIVEN>a&amp;b</GIVEN></N><x/></vCard>",
                              '<q a="1" />'])

    def test_malformed_input_is_reported_once(self):
        p = refserver.StreamParser()
        events = p.feed(HEADER.encode() + b"<a></b>")
        self.assertEqual(events[-1][0], "error")
        self.assertEqual(p.feed(b"<c/>"), [])


class LoginTest(ServiceTest):
    def test_header_answer_and_login_results(self):
        c = self.client()
        header = c.open()
        self.assertIn("stream:stream", header[1])
        self.assertEqual(header[2]["from"], "localhost")
        for user, password in (("alice", "wrong"), ("nobody", "pw-a")):
            c.send(LOGIN % ("BAD", user, password, "r"))
            err = c.stanza("iq", id="BAD")
            self.assertEqual(err.get("type"), "error")
            # No query inside: the client routes auth-namespace answers nowhere.
            self.assertIsNone(err.query())
            self.assertEqual(err.find("error").get("code"), "401")
            self.assertTrue(err.child_text("error"))
        c.send(LOGIN % ("GOOD", "alice", "pw-a", "home"))
        ok = c.stanza("iq", id="GOOD")
        self.assertEqual(str(ok), '<iq type="result" id="GOOD"/>')
        self.assertEqual(self.svc.control("ONLINE"), ("LIST 1", ["alice/home"]))
        self.assertEqual(self.svc.control("WAIT_LOGIN alice 1"), ("OK 1", []))

    def test_requests_before_login_are_refused(self):
        c = self.client()
        c.open()
        c.send('<iq type="get" id="r1"><query xmlns="jabber:iq:roster"/></iq>')
        self.assertEqual(c.stanza("iq", id="r1").find("error").get("code"), "401")

    def test_same_resource_replaces_old_session(self):
        old = self.client("alice", "pw-a", resource="r")
        self.client("alice", "pw-a", resource="r")
        old.next(lambda u: u[0] == "end")
        self.assertEqual(self.svc.control("ONLINE")[1], ["alice/r"])

    def test_tls_port_with_generated_certificate(self):
        c = self.client("bob", "pw-b", tls=True)
        c.nothing(0)
        der = c.sock.getpeercert(binary_form=True)
        import hashlib
        self.assertEqual(self.svc.info["sha256"],
                         ":".join("%02X" % b for b in hashlib.sha256(der).digest()))

    def test_not_well_formed_input_ends_stream(self):
        c = self.client()
        c.open()
        c.send("<iq type='get'><a></b></iq>")
        self.assertIn("xml-not-well-formed", c.next(lambda u: u[0] == "stanza")[1])
        c.next(lambda u: u[0] == "end")


class RecordingTest(ServiceTest):
    SEVEN = [
        '<iq type="get" id="P1"><query xmlns="jabber:iq:private"><ombrix xmlns="client:settings"/></query></iq>',
        '<iq type="set" id="I1"><query xmlns="ombrix:iq:ip"><ip>127.0.0.1</ip><port>4000</port></query></iq>',
        '<iq type="get"><query xmlns="ombrix:iq:websession"/></iq>',
        '<iq type="set"><query xmlns="jabber:iq:version"><name>Ombrix Client</name><version>2.4</version></query></iq>',
        '<iq type="get"><query xmlns="ombrix:iq:confirm"/></iq>',
        '<iq id="R1" type="get"><query xmlns="jabber:iq:roster"/></iq>',
        '<iq type="get" id="P2"><query xmlns="jabber:iq:private"><ombrix xmlns="client:groups"/></query></iq>',
    ]

    def test_units_and_chunks_are_recorded_exactly(self):
        c = self.client("alice", "pw-a", presence=False)
        for text in self.SEVEN:
            c.send(text)
            time.sleep(0.05)  # separate writes, so separate chunks
        odd = '<message to="bob@localhost" id="m&amp;1"><body>a>b \xe9</body></message>'
        c.send(odd[:20])
        time.sleep(0.05)
        c.send(odd[20:])
        time.sleep(0.05)
        c.send(" ")
        self.assertEqual(self.svc.control("WAIT_SENT alice 3 " + json.dumps(" "))[0], "OK 10")
        units = self.sent("alice")
        self.assertEqual(units, [HEADER, LOGIN % ("L1", "alice", "pw-a", "ombrix")]
                         + self.SEVEN + [odd, " "])
        chunks = self.svc.control("CHUNKS alice")[1]
        for text in self.SEVEN:
            self.assertIn(text, chunks)
        self.assertIn(odd[:20], chunks)
        self.assertIn(odd[20:], chunks)
        self.svc.control("CLEAR alice")
        self.assertEqual(self.sent("alice"), [])

    def test_answers_to_the_login_requests(self):
        c = self.client("alice", "pw-a", presence=False)
        c.send(self.SEVEN[0])
        doc = c.stanza("iq", id="P1")
        self.assertEqual(str(doc), '<iq type="result" id="P1"><query xmlns="jabber:iq:private">'
                                   '<ombrix xmlns="client:settings"/></query></iq>')
        # The address set and the version set get no answer at all.
        c.send(self.SEVEN[1])
        c.send(self.SEVEN[3])
        c.nothing()
        c.send(self.SEVEN[2])
        web = c.stanza("iq", type="result").query()
        self.assertEqual(web.get("xmlns"), "ombrix:iq:websession")
        self.assertTrue(web.child_text("url") and web.child_text("key"))
        c.send('<iq type="get" id="v"><query xmlns="jabber:iq:version"/></iq>')
        self.assertTrue(c.stanza("iq", id="v").query().child_text("version"))
        c.send('<iq type="get" id="x"><query xmlns="urn:unknown"/></iq>')
        self.assertEqual(c.stanza("iq", id="x").find("error").get("code"), "501")

    def test_echo_request_and_answer(self):
        c = self.client("alice", "pw-a")
        self.assertEqual(self.svc.control("ECHO alice e1"), ("OK e1", []))
        req = c.stanza("iq", id="e1")
        self.assertEqual(req.query().get("xmlns"), "jabber:iq:echo")
        c.send('<iq type="result" id="e1"/>')
        self.assertEqual(self.svc.control('WAIT_SENT alice 3 <iq type="result" id="e1"/>')[0][:2],
                         "OK")

    def test_inject_raw_text(self):
        c = self.client("alice", "pw-a")
        raw = "<message from='x@y'><body>one</body></message>\n"
        self.assertEqual(self.svc.control("INJECT alice " + json.dumps(raw))[0], "OK 1")
        self.assertEqual(c.stanza("message").child_text("body"), "one")
        self.assertIn(raw, self.svc.control("RECEIVED alice")[1])
        self.assertTrue(self.svc.control("INJECT carol <x/>")[0].startswith("ERR"))


class RosterTest(ServiceTest):
    def test_roster_get_items_and_groups(self):
        c = self.client("alice", "pw-a")
        c.send('<iq id="R1" type="get"><query xmlns="jabber:iq:roster"/></iq>')
        self.assertEqual(str(c.stanza("iq", id="R1")),
                         '<iq type="result" id="R1"><query xmlns="jabber:iq:roster">'
                         '<item jid="bob@localhost" name="Bob" subscription="both"><group>Friends</group></item>'
                         '<item jid="carol@localhost" subscription="none"/>'
                         '<item jid="dave@localhost" name="Dave" subscription="to">'
                         '<group>Work</group><group>Chess</group></item></query></iq>')

    def test_roster_set_pushes_and_remove(self):
        a1 = self.client("alice", "pw-a", resource="one")
        a2 = self.client("alice", "pw-a", resource="two")
        # A name-only set (the client's batch) keeps the item's groups.
        a1.send('<iq type="set"><query xmlns="jabber:iq:roster">'
                '<item jid="dave@localhost" subscription="to" name="D."/></query></iq>')
        for c in (a1, a2):
            item = c.stanza("iq", type="set").query().find("item")
            self.assertEqual(str(item), '<item jid="dave@localhost" name="D." subscription="to">'
                                        '<group>Work</group><group>Chess</group></item>')
        a1.stanza("iq", type="result")
        a1.send('<iq type="set" id="N1"><query xmlns="jabber:iq:roster"><item jid="erin@elsewhere" '
                'name="Erin" subscribtion=""><group>New</group></item></query></iq>')
        item = a1.stanza("iq", type="set").query().find("item")
        self.assertEqual((item.get("name"), item.get("subscription"), item.child_text("group")),
                         ("Erin", "none", "New"))
        a1.stanza("iq", id="N1")
        a2.stanza("iq", type="set")
        a1.send('<iq type="set"><query xmlns="jabber:iq:roster">'
                '<item jid="dave@localhost" subscription="remove" name="D."/></query></iq>')
        item = a2.stanza("iq", type="set").query().find("item")
        self.assertEqual((item.get("jid"), item.get("subscription")), ("dave@localhost", "remove"))
        roster = self.svc.control("ROSTER alice")[1]
        self.assertFalse([i for i in roster if "dave@" in i])
        self.assertTrue([i for i in roster if "erin@elsewhere" in i])


class PresenceTest(ServiceTest):
    def test_presence_broadcast_between_contacts(self):
        alice = self.client("alice", "pw-a", resource="home")
        bob = self.client("bob", "pw-b", resource="work")
        # Each learns the other's presence: bob at his own initial presence,
        # alice by bob's broadcast.
        self.assertEqual(bob.stanza("presence").get("from"), "alice@localhost/home")
        self.assertEqual(alice.stanza("presence").get("from"), "bob@localhost/work")
        alice.send("<presence><show>away</show><status>lunch</status></presence>")
        p = bob.stanza("presence")
        self.assertEqual((p.get("from"), p.child_text("show"), p.child_text("status")),
                         ("alice@localhost/home", "away", "lunch"))
        # Carol is not subscribed to alice and hears nothing.
        carol = self.client("carol", "pw-c")
        carol.nothing()
        alice.close()
        p = bob.stanza("presence")
        self.assertEqual((p.get("from"), p.get("type")), ("alice@localhost/home", "unavailable"))

    def test_directed_presence(self):
        carol = self.client("carol", "pw-c", resource="c")
        alice = self.client("alice", "pw-a")
        alice.send('<presence to="carol@localhost"><show>dnd</show><status>dnd</status></presence>')
        p = carol.stanza("presence")
        self.assertEqual((p.get("from"), p.child_text("show")), ("alice@localhost/ombrix", "dnd"))

    def test_subscription_request_and_approval(self):
        carol = self.client("carol", "pw-c", resource="c")
        dave = self.client("dave", "pw-d", resource="d")
        carol.send('<presence to="dave@localhost" type="subscribe"><status>hi</status></presence>')
        push = carol.stanza("iq", type="set").query().find("item")
        self.assertEqual((push.get("jid"), push.get("subscription"), push.get("ask")),
                         ("dave@localhost", "none", "subscribe"))
        req = dave.stanza("presence", type="subscribe")
        self.assertEqual((req.get("from"), req.child_text("status")), ("carol@localhost", "hi"))
        dave.send('<presence to="carol@localhost/c" type="subscribed"/>')
        push = dave.stanza("iq", type="set").query().find("item")
        self.assertEqual((push.get("jid"), push.get("subscription")), ("carol@localhost", "from"))
        push = carol.stanza("iq", type="set").query().find("item")
        self.assertEqual((push.get("subscription"), push.get("ask")), ("to", ""))
        self.assertEqual(carol.stanza("presence", type="subscribed").get("from"), "dave@localhost")
        self.assertEqual(carol.stanza("presence").get("from"), "dave@localhost/d")
        # From now on dave's presence reaches carol.
        dave.send("<presence><show>chat</show></presence>")
        self.assertEqual(carol.stanza("presence").child_text("show"), "chat")
        # Carol withdraws; dave's item loses "from".
        carol.send('<presence to="dave@localhost" type="unsubscribe"/>')
        self.assertEqual(dave.stanza("presence", type="unsubscribe").get("from"), "carol@localhost")
        self.assertIn('<item jid="carol@localhost" name="carol" subscription="none"/>',
                      self.svc.control("ROSTER dave")[1])

    def test_request_to_offline_user_waits_for_login_and_refusal(self):
        carol = self.client("carol", "pw-c")
        carol.send('<presence to="dave@localhost" type="subscribe"/>')
        carol.stanza("iq", type="set")
        dave = self.client("dave", "pw-d")
        self.assertEqual(dave.stanza("presence", type="subscribe").get("from"), "carol@localhost")
        dave.send('<presence to="carol@localhost" type="unsubscribed"/>')
        push = carol.stanza("iq", type="set").query().find("item")
        self.assertEqual((push.get("subscription"), push.get("ask")), ("none", ""))
        carol.stanza("presence", type="unsubscribed")
        dave.close()
        dave = self.client("dave", "pw-d")
        dave.nothing()  # the refused request is not offered again


class MessageTest(ServiceTest):
    MSG = ('<message to="bob@localhost" id="m1" type="chat">'
           '<body>hello &amp; &quot;bye&quot;</body></message>')
    CONFIRM = ('<iq type="set" id="C1"><query xmlns="ombrix:iq:confirm">'
               '<confirm id="m1" from="%s"/></query></iq>')

    def test_live_message_then_redelivery_until_confirmed(self):
        alice = self.client("alice", "pw-a", resource="home")
        bob = self.client("bob", "pw-b")
        alice.send(self.MSG)
        raw, m = bob.next(lambda u: u[0] == "stanza" and u[2].name == "message")[1:]
        self.assertEqual((m.get("from"), m.get("id")), ("alice@localhost/home", "m1"))
        self.assertIn("<body>hello &amp; &quot;bye&quot;</body>", raw)
        self.assertIsNone(m.find("x"))
        bob.close()
        for attempt in range(2):
            # Unconfirmed: offered again at each login, with its time stamp.
            bob = self.client("bob", "pw-b", presence=False)
            bob.send('<iq type="get"><query xmlns="ombrix:iq:confirm"/></iq>')
            bob.stanza("iq", type="result")
            m = bob.stanza("message")
            self.assertEqual(m.get("id"), "m1")
            self.assertEqual(m.find("x").get("xmlns"), "jabber:x:delay")
            bob.send("<presence/>")  # delivered already: not sent twice
            bob.stanza("presence")  # alice's
            bob.nothing()
            if attempt == 0:
                bob.close()
        bob.send(self.CONFIRM % m.get("from"))
        bob.nothing()
        self.assertEqual(self.svc.control("STORED bob"), ("LIST 0", []))
        bob.close()
        bob = self.client("bob", "pw-b")
        bob.stanza("presence")
        bob.nothing()

    def test_offline_message_without_id_is_delivered_once(self):
        carol = self.client("carol", "pw-c")
        carol.send('<message to="dave@localhost"><body>once</body></message>')
        carol.nothing()
        dave = self.client("dave", "pw-d")  # initial presence delivers stored messages
        self.assertEqual(dave.stanza("message").child_text("body"), "once")
        dave.close()
        dave = self.client("dave", "pw-d")
        dave.nothing()

    def test_message_to_unknown_user_bounces(self):
        alice = self.client("alice", "pw-a")
        alice.send('<message to="nobody@elsewhere" id="z"><body>x</body></message>')
        err = alice.stanza("message", type="error")
        self.assertEqual((err.get("from"), err.find("error").get("code")), ("nobody@elsewhere", "404"))


class RoutingTest(ServiceTest):
    def test_peer_address_from_its_announcement(self):
        bob = self.client("bob", "pw-b", resource="b")
        bob.send(RecordingTest.SEVEN[1])
        alice = self.client("alice", "pw-a")
        ask = ('<iq type="get" id="%s"><query xmlns="ombrix:iq:ip"><jid to="%s"/></query></iq>')
        alice.send(ask % ("Q1", "bob@localhost/b"))
        alice.send(ask % ("Q2", "carol@localhost/x"))
        q = alice.stanza("iq", id="Q1").query()
        self.assertEqual((q.child_text("ip"), q.child_text("port")), ("127.0.0.1", "4000"))
        self.assertEqual(alice.stanza("iq", id="Q2").get("type"), "error")

    def test_iq_routing(self):
        bob = self.client("bob", "pw-b", resource="b")
        alice = self.client("alice", "pw-a", resource="a")
        module = ('<iq type="set" id="M1" to="%s"><query xmlns="ombrix:iq:module">'
                  '<module id="m">x</module></query></iq>')
        alice.send(module % "bob@localhost")
        got = bob.stanza("iq", id="M1")
        self.assertEqual((got.get("from"), got.get("to")), ("alice@localhost/a", "bob@localhost"))
        alice.send(module % "carol@localhost")
        self.assertEqual(alice.stanza("iq", id="M1").find("error").get("code"), "503")
        # The user's own bare address is the server's business, not a session's.
        alice.send('<iq type="get" id="V1" to="alice@localhost"><query xmlns="urn:x"/></iq>')
        self.assertEqual(alice.stanza("iq", id="V1").find("error").get("code"), "501")


class PrivateStorageTest(ServiceTest):
    def test_documents_are_kept_per_namespace(self):
        c = self.client("alice", "pw-a")
        doc = '<ombrix xmlns="client:groups"><g name="a &amp; &quot;b&quot;" color="32768" s="1"/><son v="1"/></ombrix>'
        c.send('<iq type="set" id="S1"><query xmlns="jabber:iq:private">%s</query></iq>' % doc)
        self.assertEqual(str(c.stanza("iq", id="S1")), '<iq type="result" id="S1"/>')
        c.close()
        c = self.client("alice", "pw-a")
        c.send('<iq type="get" id="G1"><query xmlns="jabber:iq:private"><ombrix xmlns="client:groups"/></query></iq>')
        c.send('<iq type="get" id="G2"><query xmlns="jabber:iq:private"><ombrix xmlns="client:settings"/></query></iq>')
        self.assertEqual(str(c.stanza("iq", id="G1").query().find("ombrix")), doc)
        self.assertEqual(str(c.stanza("iq", id="G2").query().find("ombrix")),
                         '<ombrix xmlns="client:settings"/>')
        # Documents can be given in the accounts file.
        b = self.client("bob", "pw-b")
        b.send('<iq type="get" id="G3"><query xmlns="jabber:iq:private"><ombrix xmlns="client:settings"/></query></iq>')
        self.assertEqual(str(b.stanza("iq", id="G3").query().find("ombrix")),
                         '<ombrix xmlns="client:settings"><subyes v="1"/></ombrix>')


class FaultTest(ServiceTest):
    def test_drop_end_silent(self):
        c = self.client("alice", "pw-a")
        self.assertEqual(self.svc.control("FAULT alice silent")[0], "OK 1")
        c.send(PING)
        with self.assertRaises(AssertionError):
            c.stanza("iq", timeout=0.5)
        self.svc.control("FAULT alice normal")
        c.nothing()
        self.svc.control("FAULT alice end")
        c.next(lambda u: u[0] == "end")
        c.pump(2)
        self.assertTrue(c.closed)

        c = self.client("alice", "pw-a")
        self.svc.control("FAULT alice drop")
        with self.assertRaises(AssertionError):
            c.stanza("iq", timeout=2)
        self.assertTrue(c.closed)
        self.assertEqual(self.svc.control("ONLINE"), ("LIST 0", []))

    def test_refuse_new_connections(self):
        self.assertEqual(self.svc.control("FAULT refuse on")[0], "OK")
        for port in (self.svc.port, self.svc.tls_port):
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=2)
        self.svc.control("FAULT refuse off")
        self.client("alice", "pw-a").nothing()

    def test_wait_login_times_out_and_counts_logins(self):
        t = time.monotonic()
        self.assertEqual(self.svc.control("WAIT_LOGIN bob 0.3")[0], "ERR timeout")
        self.assertGreaterEqual(time.monotonic() - t, 0.3)
        self.client("bob", "pw-b").close()
        self.client("bob", "pw-b")
        self.assertEqual(self.svc.control("WAIT_LOGIN bob 2 2")[0], "OK 2")


class CommandLineTest(unittest.TestCase):
    def test_bad_accounts_file_is_reported(self):
        for text, error in (("item bob | Bob | both |\n", ":1: 'item' before any 'user'"),
                            ("user a b\nprivate <x>\n", ":2: expected one XML element"),
                            ("user a\n", ":1: expected 'user NAME PASSWORD'"),
                            ("user a b\nfriend c\n", ":2: unknown line"),
                            ("user a b\nvcard <x/>\n", ":2: expected one vCard element"),
                            ("user a b\nhistory \n", ":2: expected 'history PEER"),
                            ("user a b\nhistory c | | 2024 | s | b\n", ":2: a stamp is written"),
                            ('user a b\nhistory c | "x" y | | s | b\n', ":2: text after a quoted"),
                            ("user a b\n", "--bot nobody: no such account")):
            with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write(text)
                f.flush()
                run = subprocess.run([sys.executable, os.path.join(HERE, "refserver.py"),
                                      "--accounts", f.name, "--port", "0", "--tls-port", "0",
                                      "--bot", "nobody"],
                                     capture_output=True, text=True, timeout=20)
            self.assertEqual(run.returncode, 1)
            self.assertIn(error, run.stderr)

    def test_demo_accounts_are_mutual_contacts(self):
        accounts = refserver.load_accounts(os.path.join(HERE, "demo-accounts.txt"), "localhost")
        self.assertIn("alice@localhost", accounts["bob"].roster)
        self.assertIn("bob@localhost", accounts["alice"].roster)
        self.assertTrue(all(i.groups for i in accounts["alice"].roster.values()
                            if i.subscription != "none"))
        # The demo's scripted contact sees alice, and she sees it.
        self.assertEqual(accounts["robin"].roster["alice@localhost"].subscription, "both")
        self.assertEqual(accounts["alice"].roster["robin@localhost"].subscription, "both")


if __name__ == "__main__":
    unittest.main()

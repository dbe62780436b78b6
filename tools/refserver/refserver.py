#!/usr/bin/env python3
"""Reference Jabber service for end-to-end tests and the demo.

Standard library only. See README.md beside this file for the command line,
the accounts file format and the control protocol.
"""

import argparse
import asyncio
import collections
import hashlib
import html
import json
import os
import random
import re
import secrets
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import xml.parsers.expat as expat

from banners import BannerServer
from relay import Relay

# Every text is kept as "bytes as latin-1 characters": the client speaks 8-bit
# text in its own code page, and this keeps it byte-exact in both directions.
WIRE = "latin-1"

STREAM_NS = "http://etherx.jabber.org/streams"
SERVER_NAME = "Ombrix reference service"
SERVER_VERSION = "1.0"


def esc_text(s):
    # Quotes too, as the client's own escaping does, so its texts come back alike.
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


esc_attr = esc_text


class Element:
    """A parsed stanza: name, attributes in document order, children.

    A stanza's direct children also keep their raw text (for documents the
    service keeps verbatim); elements made here have none.
    """

    __slots__ = ("name", "attrs", "children", "raw")

    def __init__(self, name, attrs=None, children=None, raw=None):
        self.name = name
        self.attrs = list(attrs or [])
        self.children = list(children or [])
        self.raw = raw

    def get(self, key, default=""):
        for k, v in self.attrs:
            if k == key:
                return v
        return default

    def set(self, key, value):
        for i, (k, _) in enumerate(self.attrs):
            if k == key:
                self.attrs[i] = (key, value)
                return self
        self.attrs.append((key, value))
        return self

    def remove_attr(self, key):
        self.attrs = [(k, v) for k, v in self.attrs if k != key]
        return self

    def elements(self):
        return [c for c in self.children if isinstance(c, Element)]

    def find(self, name):
        for c in self.elements():
            if c.name == name:
                return c
        return None

    def findall(self, name):
        return [c for c in self.elements() if c.name == name]

    def text(self):
        return "".join(c for c in self.children if isinstance(c, str))

    def child_text(self, name):
        c = self.find(name)
        return c.text() if c is not None else ""

    def query(self):
        """The first child element carrying a namespace (query, vCard, ...)."""
        for c in self.elements():
            if c.get("xmlns"):
                return c
        return None

    def copy(self):
        return Element(self.name, self.attrs,
                       [c.copy() if isinstance(c, Element) else c for c in self.children],
                       self.raw)

    def verbatim(self):
        return self.raw if self.raw is not None else str(self)

    def append(self, child):
        self.children.append(child)
        return child

    def __str__(self):
        out = ["<", self.name]
        for k, v in self.attrs:
            out.append(' %s="%s"' % (k, esc_attr(v)))
        if not self.children:
            out.append("/>")
            return "".join(out)
        out.append(">")
        for c in self.children:
            out.append(str(c) if isinstance(c, Element) else esc_text(c))
        out.append("</%s>" % self.name)
        return "".join(out)


def E(name, attrs=(), *children):
    return Element(name, attrs, children)


class StreamParser:
    """Cuts a client's byte stream into units and keeps each unit's raw text.

    Units are ("header", raw, attrs), ("stanza", raw, Element), ("space", raw),
    ("end", raw) and ("error", message).
    """

    def __init__(self):
        p = expat.ParserCreate(encoding="ISO-8859-1")
        p.ordered_attributes = True
        p.buffer_text = False
        p.StartElementHandler = self._start
        p.EndElementHandler = self._end
        p.CharacterDataHandler = self._chars
        self._p = p
        self._raw = bytearray()
        self._base = 0          # stream offset of _raw[0]
        self._depth = 0
        self._stack = []
        self._unit_start = 0
        self._root_end = None   # end of an empty root element's tag
        self._child_start = 0   # the same for the stanza's current child
        self._child_end = None
        self._events = []
        self._failed = False

    def _tag_end(self, pos):
        """Stream offset just past the '>' of the tag starting at pos."""
        raw, i = self._raw, pos - self._base
        quote = None
        while i < len(raw):
            ch = raw[i]
            if quote:
                if ch == quote:
                    quote = None
            elif ch in (0x22, 0x27):
                quote = ch
            elif ch == 0x3E:
                return self._base + i + 1
            i += 1
        return self._base + len(raw)

    def _text(self, start, end):
        return bytes(self._raw[start - self._base:end - self._base]).decode(WIRE)

    def _start(self, name, attrs):
        pos = self._p.CurrentByteIndex
        pairs = list(zip(attrs[0::2], attrs[1::2]))
        if self._depth == 0:
            end = self._tag_end(pos)
            self._events.append(("header", self._text(self._base, end), dict(pairs)))
            self._drop_until(end)
        elif self._depth == 1:
            end = self._tag_end(pos)
            self._unit_start = pos
            self._root_end = end if self._raw[end - 2 - self._base] == 0x2F else None
            self._stack = [Element(name, pairs)]
        else:
            self._stack.append(self._stack[-1].append(Element(name, pairs)))
            if self._depth == 2:
                end = self._tag_end(pos)
                self._child_start = pos
                self._child_end = end if self._raw[end - 2 - self._base] == 0x2F else None
        self._depth += 1

    def _end(self, name):
        pos = self._p.CurrentByteIndex
        self._depth -= 1
        if self._depth == 1:
            end = self._root_end if self._root_end is not None else self._tag_end(pos)
            self._events.append(("stanza", self._text(self._unit_start, end), self._stack[0]))
            self._stack = []
            self._drop_until(end)
        elif self._depth == 0:
            self._events.append(("end", self._text(pos, self._tag_end(pos))))
        else:
            child = self._stack.pop()
            if self._depth == 2:
                end = self._child_end if self._child_end is not None else self._tag_end(pos)
                child.raw = self._text(self._child_start, end)

    def _chars(self, data):
        if self._depth >= 2:
            kids = self._stack[-1].children
            if kids and isinstance(kids[-1], str):
                kids[-1] += data
            else:
                kids.append(data)
        elif self._depth == 1:
            # One unit per character, however the bytes arrived.
            self._events.extend(("space", ch) for ch in data)

    def _drop_until(self, offset):
        cut = offset - self._base
        if cut > 0:
            del self._raw[:cut]
            self._base = offset

    def feed(self, data):
        if self._failed:
            return []
        self._raw += data
        try:
            self._p.Parse(bytes(data), False)
        except expat.ExpatError as e:
            self._failed = True
            self._events.append(("error", str(e)))
        events, self._events = self._events, []
        return events


def parse_fragment(text):
    """Parses elements given as text (the accounts file's "private" lines)."""
    p = StreamParser()
    out = p.feed(("<s>" + text + "</s>").encode(WIRE))
    return [e[2] for e in out if e[0] == "stanza"]


# ---------------------------------------------------------------- accounts

class Item:
    def __init__(self, jid, name="", subscription="none", groups=(), ask=""):
        self.jid = jid
        self.name = name
        self.subscription = subscription
        self.groups = list(groups)
        self.ask = ask

    def element(self, subscription=None):
        attrs = [("jid", self.jid)]
        if self.name:
            attrs.append(("name", self.name))
        attrs.append(("subscription", subscription or self.subscription))
        if self.ask and subscription is None:
            attrs.append(("ask", self.ask))
        return Element("item", attrs, [Element("group", [], [g]) for g in self.groups])


class StoredMessage:
    counter = 0

    def __init__(self, msg_id, sender, stanza):
        StoredMessage.counter += 1
        self.serial = StoredMessage.counter
        self.id = msg_id
        self.sender = sender
        self.stanza = stanza


class Account:
    def __init__(self, user, password):
        self.user = user
        self.password = password
        self.roster = collections.OrderedDict()   # bare jid -> Item
        self.private = {}                         # (tag, xmlns) -> Element
        self.pending_in = collections.OrderedDict()  # bare jid -> subscribe Element
        self.stored = []                          # messages kept until confirmed
        self.version = ""
        self.ip = ""
        self.ip_port = ""
        self.logins = 0
        self.vcard = None                         # the stored vCard element, verbatim
        self.history = collections.OrderedDict()  # peer's bare address -> [message]
        self.registered = None                    # the registration query, verbatim
        self.fields = {}                          # its fields, decoded
        self.notsupported = False                 # answer module messages for the user


def utc_stamp(seconds=None):
    return time.strftime("%Y%m%dT%H:%M:%S", time.gmtime(seconds))


def split_fields(text):
    """Fields separated by "|"; a field starting with '"' is a JSON string."""
    fields, i, n = [], 0, len(text)
    decoder = json.JSONDecoder()
    while True:
        while i < n and text[i] in " \t":
            i += 1
        if i < n and text[i] == '"':
            value, i = decoder.raw_decode(text, i)
            while i < n and text[i] in " \t":
                i += 1
            if i < n and text[i] != "|":
                raise ValueError("text after a quoted field")
        else:
            end = text.find("|", i)
            end = n if end < 0 else end
            value, i = text[i:end].strip(), end
        fields.append(value)
        if i >= n:
            return fields
        i += 1


def history_entry(peer, sender, stamp, subject, body):
    """A kept message: the user's own copy has no "from"."""
    msg = Element("message", [("from", sender)] if sender else [("to", peer)])
    if subject:
        msg.append(E("subject", (), subject))
    if body:
        msg.append(E("body", (), body))
    msg.append(E("x", [("xmlns", "jabber:x:delay"), ("stamp", stamp or utc_stamp())]))
    return msg


def load_accounts(path, domain):
    """Reads the accounts file (format in README.md)."""
    accounts = collections.OrderedDict()
    current = None
    with open(path, "rb") as f:
        lines = f.read().decode(WIRE).splitlines()
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        word, _, rest = stripped.partition(" ")
        if word == "user":
            parts = rest.split()
            if len(parts) != 2:
                raise ValueError("%s:%d: expected 'user NAME PASSWORD'" % (path, number))
            current = Account(parts[0], parts[1])
            accounts[current.user] = current
        elif word == "item":
            if current is None:
                raise ValueError("%s:%d: 'item' before any 'user'" % (path, number))
            fields = [f.strip() for f in rest.split("|")]
            fields += [""] * (4 - len(fields))
            jid, name, sub, groups = fields[:4]
            if "@" not in jid:
                jid = "%s@%s" % (jid, domain)
            current.roster[jid] = Item(jid, name, sub or "none",
                                       [g.strip() for g in groups.split(",") if g.strip()])
        elif word == "private":
            if current is None:
                raise ValueError("%s:%d: 'private' before any 'user'" % (path, number))
            docs = parse_fragment(rest)
            if len(docs) != 1:
                raise ValueError("%s:%d: expected one XML element" % (path, number))
            current.private[(docs[0].name, docs[0].get("xmlns"))] = docs[0]
        elif word == "vcard":
            if current is None:
                raise ValueError("%s:%d: 'vcard' before any 'user'" % (path, number))
            docs = parse_fragment(rest)
            if len(docs) != 1 or docs[0].name != "vCard":
                raise ValueError("%s:%d: expected one vCard element" % (path, number))
            current.vcard = rest.strip()
        elif word == "history":
            if current is None:
                raise ValueError("%s:%d: 'history' before any 'user'" % (path, number))
            try:
                fields = split_fields(rest)
            except ValueError as e:
                raise ValueError("%s:%d: %s" % (path, number, e))
            fields += [""] * (5 - len(fields))
            peer, sender, stamp, subject, body = fields[:5]
            if not peer or len(fields) > 5:
                raise ValueError("%s:%d: expected 'history PEER | FROM | STAMP | SUBJECT | BODY'"
                                 % (path, number))
            if stamp and not re.fullmatch(r"\d{8}T\d\d:\d\d:\d\d", stamp):
                raise ValueError("%s:%d: a stamp is written yyyymmddThh:mm:ss" % (path, number))
            if "@" not in peer:
                peer = "%s@%s" % (peer, domain)
            if sender and "@" not in sender:
                sender = "%s@%s" % (sender, domain)
            current.history.setdefault(peer, []).append(
                history_entry(peer, sender, stamp, subject, body))
        else:
            raise ValueError("%s:%d: unknown line '%s'" % (path, number, word))
    return accounts


def ensure_certificate(state_dir):
    """Self-signed certificate for "localhost", made once per state dir."""
    cert = os.path.join(state_dir, "cert.pem")
    key = os.path.join(state_dir, "key.pem")
    if not (os.path.exists(cert) and os.path.exists(key)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", key, "-out", cert, "-days", "3650", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(cert) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())

    def colon_hex(digest):
        return ":".join("%02X" % b for b in digest)

    return cert, key, colon_hex(hashlib.sha256(der).digest()), colon_hex(hashlib.md5(der).digest())


# ---------------------------------------------------------------- sessions

class Record:
    """What one user's clients sent and received, since the last CLEAR."""

    LIMIT = 20000

    def __init__(self):
        self.units = collections.deque(maxlen=self.LIMIT)
        self.chunks = collections.deque(maxlen=self.LIMIT)
        self.received = collections.deque(maxlen=self.LIMIT)


class Session:
    def __init__(self, server, writer):
        self.server = server
        self.writer = writer
        self.parser = StreamParser()
        self.user = None          # set once logged in
        self.resource = ""
        self.claimed = None       # user name of the last login attempt
        self.presence = None      # last broadcast available presence
        self.delivered = False    # stored messages sent this session
        self.seen = set()         # serials of stored messages this session got
        self.silent = False
        self.closed = False
        self.early = Record()     # until a login attempt names a user
        self.domain = server.domain

    @property
    def jid(self):
        return "%s@%s/%s" % (self.user, self.server.domain, self.resource)

    @property
    def bare(self):
        return "%s@%s" % (self.user, self.server.domain)

    def record(self):
        return self.server.record(self.claimed) if self.claimed else self.early

    def send(self, text):
        text = str(text)
        if self.closed or self.silent:
            return
        self.record().received.append(text)
        try:
            self.writer.write(text.encode(WIRE, "replace"))
        except Exception:
            self.close()

    def send_bulk(self, text, summary):
        """Sends a large burst at once; the record keeps only the summary."""
        if self.closed or self.silent:
            return
        self.record().received.append(summary)
        try:
            self.writer.write(text.encode(WIRE, "replace"))
        except Exception:
            self.close()

    def close(self, abort=False):
        if self.closed:
            return
        self.closed = True
        try:
            if abort:
                sock = self.writer.get_extra_info("socket")
                if sock is not None:  # a reset, as when the line breaks
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.writer.transport.abort()
            else:
                self.writer.close()
        except Exception:
            pass

    def claim(self, user):
        """Attaches what this connection sent so far to the named user."""
        if self.claimed == user:
            return
        target = self.server.record(user)
        source = self.record()
        target.units.extend(source.units)
        target.chunks.extend(source.chunks)
        target.received.extend(source.received)
        for r in (source.units, source.chunks, source.received):
            r.clear()
        self.claimed = user
        self.server.notify()


class Options:
    """What the command line sets beyond the ports (defaults for tests)."""

    register_form = None      # the fields inside the registration query; None: the default
    search_limit = 0          # 0: no limit
    relay_host = "127.0.0.1"
    relay_key_life = 60.0
    bot_delay = 1.5


CRLF = "\r\n"  # a line break in a message body's markup


def markup_to_plain(markup):
    """The text of a body's markup, without its tags."""
    return html.unescape(re.sub(r"<[^>]*>", "", markup))


class BotSession(Session):
    """A scripted user that lives in the service (the demo's second account).

    It comes online, welcomes each user who shows up in its roster with a short
    formatted message, answers what they write by quoting it, and accepts
    subscription requests. Stanzas reach it through send(), as they would a
    client; it speaks through the same handlers as a client's stanzas.
    """

    RESOURCE = "bot"

    def __init__(self, server, user):
        super().__init__(server, None)
        self.user = self.claimed = user
        self.resource = self.RESOURCE
        self.welcomed = set()
        self.loop = asyncio.get_running_loop()

    def start(self):
        acc = self.server.accounts[self.user]
        acc.logins += 1
        self.server.sessions.append(self)
        self.act(E("presence", (), E("show", (), "chat"),
                   E("status", (), "A scripted contact: write me a message")))

    def send(self, text):
        if self.closed or self.silent:
            return
        text = str(text)
        self.record().received.append(text)
        # Later, not inside the handler that is still delivering to us.
        for st in parse_fragment(text):
            self.loop.call_soon(self.hear, st)

    def close(self, abort=False):
        if not self.closed:
            self.closed = True
            self.loop.call_soon(self.server.drop_session, self)

    def act(self, stanza):
        if self.closed:
            return
        self.record().units.append(str(stanza))
        self.server.note_probe_answer(stanza)
        try:
            self.server.on_stanza(self, stanza)
        except Exception as e:  # a bot's mistake must not end the service
            print("refserver: bot stanza failed: %r" % e, file=sys.stderr, flush=True)
        self.server.notify()

    def is_bot(self, user):
        return any(isinstance(t, BotSession) for t in self.server.sessions_of(user))

    def hear(self, st):
        if self.closed:
            return
        sender = st.get("from")
        user = self.server.local_user(sender)
        typ = st.get("type").lower()
        if st.name == "presence":
            if typ == "subscribe" and user:
                self.act(E("presence", [("to", self.server.bare(sender)), ("type", "subscribed")]))
                item = self.server.accounts[self.user].roster.get(self.server.bare(sender))
                if item is None or item.subscription not in ("to", "both"):
                    self.act(E("presence", [("to", self.server.bare(sender)), ("type", "subscribe")]))
            elif typ in ("", "available") and user and user != self.user \
                    and user not in self.welcomed and not self.is_bot(user):
                self.welcomed.add(user)
                self.loop.call_later(self.server.options.bot_delay, self.welcome, user, sender)
        elif st.name == "message" and typ != "error" and user and user != self.user:
            if st.get("id"):
                self.act(E("iq", [("type", "set"), ("id", self.server.new_id("confirm"))],
                           E("query", [("xmlns", "ombrix:iq:confirm")],
                             E("confirm", [("id", st.get("id")), ("from", sender)]))))
            if not self.is_bot(user) and (st.find("body") is not None or st.find("subject") is not None):
                self.loop.call_later(min(self.server.options.bot_delay, 0.5), self.answer, st)
        elif st.name == "iq" and typ in ("get", "set"):
            q = st.query()
            ns = q.get("xmlns") if q is not None else ""
            reply = iq_result(st)
            if ns == "jabber:iq:version" and typ == "get":
                reply.append(E("query", [("xmlns", ns)], E("name", (), "Ombrix demo contact"),
                               E("version", (), SERVER_VERSION)))
            elif ns != "jabber:iq:echo":
                reply = iq_error(st, "501", "Not Implemented")
            if sender:
                reply.set("to", sender)
            self.act(reply)

    def welcome(self, user, address):
        if self.closed or not self.server.sessions_of(user):
            self.welcomed.discard(user)  # gone again: welcome the next time
            return
        online = [t.jid for t in self.server.sessions_of(user)]
        to = address if address in online else online[0]
        body = CRLF.join([
            "<b>Welcome to Ombrix, %s!</b>" % esc_text(user),
            "I am <i>%s</i>, a scripted contact of the demo service." % esc_text(self.user),
            'Write me a message: I answer at once. Try <b>bold</b>, <i>italic</i>, '
            '<u>underline</u> and <font size="4" color="#0000FF">colour</font>.'])
        self.act(E("message", [("to", to), ("id", self.server.new_id("welcome"))],
                   E("subject", (), "Welcome"), E("body", (), body)))

    def answer(self, st):
        if self.closed:
            return
        subject = st.child_text("subject")
        if "RE:" not in subject.upper():
            subject = "Re: " + subject if subject else "Re:"
        lines = re.split(r"\r\n|\r|\n", markup_to_plain(st.child_text("body")))
        while lines and not lines[-1].strip():
            lines.pop()
        quoted = ["&gt; " + esc_text(line[:500]) for line in lines[:20]]
        body = CRLF.join(["<b>You wrote:</b>"] + quoted + ["<i>Thank you, I read every word.</i>"])
        self.act(E("message", [("to", st.get("from")), ("id", self.server.new_id("reply"))],
                   E("subject", (), subject), E("body", (), body)))


class Server:
    def __init__(self, accounts, domain, portal, host, options=Options()):
        self.accounts = accounts
        self.domain = domain
        self.aliases = {domain, "localhost", "127.0.0.1", host}
        self.portal = portal
        self.host = host
        self.options = options
        self.sessions = []
        self.records = {}
        self.refuse = False
        self.listeners = {}       # "port"/"tls_port" -> (asyncio.Server, port, ssl)
        self.changed = asyncio.Event()
        self.push_counter = 0
        self.stopping = asyncio.Event()
        self.faults = {}          # feature -> "silent", "error" or "off"
        self.probes = {}          # echo ids sent by PROBE -> answered
        self.register_form, self.register_required = registration_form(options.register_form)
        self.relay = Relay(options.relay_key_life, self.notify)
        self.relay_port = 0
        self.relay_forced = False
        self.banners = BannerServer(self.notify)
        self.http_port = 0
        self.serial = 0

    # -- bookkeeping

    def record(self, user):
        return self.records.setdefault(user, Record())

    def notify(self):
        self.changed.set()
        self.changed = asyncio.Event()

    def local_user(self, jid):
        """The account name for an address on this server, or None."""
        bare = jid.split("/", 1)[0]
        if "@" not in bare:
            return None
        user, host = bare.split("@", 1)
        if host not in self.aliases:
            return None
        return user if user in self.accounts else None

    def bare(self, jid):
        """Bare address with the canonical domain for local users."""
        user = self.local_user(jid)
        if user is not None:
            return "%s@%s" % (user, self.domain)
        return jid.split("/", 1)[0]

    def sessions_of(self, user):
        return [s for s in self.sessions if s.user == user and not s.closed]

    def new_push_id(self):
        self.push_counter += 1
        return "push%d" % self.push_counter

    def note_probe_answer(self, st):
        # Whatever the session's state: a silent session still answers.
        if st.name == "iq" and st.get("type") == "result" and st.get("id") in self.probes:
            self.probes[st.get("id")] = True

    def new_id(self, tag):
        self.serial += 1
        return "%s%d" % (tag, self.serial)

    # -- connections

    async def handle(self, reader, writer):
        session = Session(self, writer)
        try:
            while not session.closed:
                try:
                    data = await reader.read(65536)
                except (ConnectionError, ssl.SSLError, OSError):
                    break
                except asyncio.CancelledError:
                    # The service is shutting down: end quietly.
                    break
                if not data:
                    break
                rec = session.record()
                rec.chunks.append(data.decode(WIRE))
                for event in session.parser.feed(data):
                    self.on_event(session, event)
                self.notify()
        finally:
            self.drop_session(session)

    def drop_session(self, session):
        session.close()
        if session in self.sessions:
            self.sessions.remove(session)
            if session.presence is not None:
                session.presence = None
                self.broadcast(session, E("presence", [("type", "unavailable")]))
        self.notify()

    def on_event(self, s, event):
        kind = event[0]
        rec = s.record()
        if kind == "error":
            rec.units.append("<!-- not well-formed: %s -->" % event[1])
            s.send("<stream:error><xml-not-well-formed/></stream:error></stream:stream>")
            s.close()
            return
        rec.units.append(event[1])
        if kind == "stanza":
            self.note_probe_answer(event[2])
        if kind == "header":
            # The stream's own domain echoes what the client asked for.
            s.domain = event[2].get("to") or self.domain
            s.send("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                   "xmlns:stream='%s' id='%s' from='%s'>"
                   % (STREAM_NS, secrets.token_hex(4), esc_attr(s.domain)))
        elif kind == "end":
            s.send("</stream:stream>")
            s.close()
        elif kind == "stanza" and not s.silent:
            try:
                self.on_stanza(s, event[2])
            except Exception as e:  # a bad stanza must not end the service
                print("refserver: stanza failed: %r" % e, file=sys.stderr, flush=True)

    # -- stanzas

    def on_stanza(self, s, st):
        if s.user is None:
            q = st.query()
            ns = q.get("xmlns") if q is not None else ""
            if st.name == "iq" and ns == "jabber:iq:auth":
                return self.on_auth(s, st, q)
            if st.name == "iq" and ns == "jabber:iq:register":
                return self.register(s, st, q)
            if st.name == "iq" and st.get("type") in ("get", "set"):
                return s.send(iq_error(st, "401", "Not authorized"))
            return
        if st.name == "iq":
            self.on_iq(s, st)
        elif st.name == "message":
            self.on_message(s, st)
        elif st.name == "presence":
            self.on_presence(s, st)

    def on_auth(self, s, st, q):
        username = q.child_text("username")
        if st.get("type") == "get":
            return s.send(iq_result(st, E("query", [("xmlns", "jabber:iq:auth")],
                                          E("username", (), username), E("password"),
                                          E("resource"))))
        if username:
            s.claim(username)
        acc = self.accounts.get(username)
        if acc is None or acc.password != q.child_text("password"):
            return s.send(iq_error(st, "401", "Unauthorized"))
        resource = q.child_text("resource") or "ombrix"
        for old in self.sessions_of(username):
            if old.resource == resource:
                old.send("<stream:error><conflict/></stream:error></stream:stream>")
                self.drop_session(old)
        s.user, s.resource = username, resource
        self.sessions.append(s)
        acc.logins += 1
        s.send(iq_result(st))
        self.notify()

    def on_iq(self, s, st):
        to = st.get("to")
        typ = st.get("type")
        q = st.query()
        ns = q.get("xmlns") if q is not None else ""
        # vCards of bare addresses are the server's to give.
        if q is not None and q.name == "vCard" and ns == "vcard-temp" and "/" not in to:
            return self.vcard(s, st, q, to)
        # Addressed to the server or to the user's own bare address: answered here.
        if to and to not in self.aliases and ("/" in to or self.bare(to) != s.bare):
            return self.route_iq(s, st, to)
        acc = self.accounts[s.user]
        if ns == "jabber:iq:roster":
            if typ == "get":
                return s.send(iq_result(st, E("query", [("xmlns", ns)],
                                              *[i.element() for i in acc.roster.values()])))
            if typ == "set":
                return self.roster_set(s, st, q)
        elif ns == "jabber:iq:private":
            return self.private(s, st, q, acc)
        elif ns == "jabber:iq:version":
            if typ == "set":  # the client announces itself; it expects no answer
                acc.version = q.child_text("version")
                return
            if typ == "get":
                return s.send(iq_result(st, E("query", [("xmlns", ns)],
                                              E("name", (), SERVER_NAME),
                                              E("version", (), SERVER_VERSION))))
        elif ns == "ombrix:iq:websession":
            if typ == "get":
                return s.send(iq_result(st, E("query", [("xmlns", ns)],
                                              E("url", (), self.portal),
                                              E("key", (), secrets.token_hex(16)))))
        elif ns == "ombrix:iq:confirm":
            if typ == "get":
                s.send(iq_result(st, E("query", [("xmlns", ns)])))
                return self.deliver_stored(s)
            if typ == "set":
                for c in q.findall("confirm"):
                    self.confirm(acc, c.get("id"), c.get("from"))
                return
        elif ns == "ombrix:iq:ip":
            if typ == "set":
                # No answer: the client treats any ip result as a peer address.
                acc.ip, acc.ip_port = q.child_text("ip"), q.child_text("port")
                return
            if typ == "get":
                return self.ip_get(s, st, q)
        elif ns == "jabber:iq:echo":
            if typ == "get":
                return s.send(iq_result(st))
            return
        elif ns == "ombrix:iq:history":
            return self.history(s, st, q, acc)
        elif ns == "jabber:iq:search":
            return self.search(s, st, q)
        elif ns == "ombrix:iq:tunnel":
            if typ == "get":
                return self.tunnel_get(s, st, q)
        if typ in ("result", "error"):
            return
        s.send(iq_error(st, "501", "Not implemented"))

    def route_iq(self, s, st, to):
        user = self.local_user(to)
        targets = self.sessions_of(user) if user else []
        if "/" in to:
            targets = [t for t in targets if t.resource == to.split("/", 1)[1]]
        if not targets:
            if st.get("type") in ("get", "set"):
                s.send(iq_error(st, "503", "Service Unavailable").set("from", to))
            return
        out = st.copy().set("from", s.jid)
        targets[0].send(out)

    def ip_get(self, s, st, q):
        peer = q.find("jid")
        asked = peer.get("to") if peer is not None else ""
        user = self.local_user(asked)
        acc = self.accounts.get(user) if user else None
        if acc is None or not self.sessions_of(user):
            return s.send(iq_error(st, "404", "Peer is not available"))
        if self.relay_forced or acc.ip_port.strip() == "-1":
            # The peer cannot be reached directly: the asker is to ask for a tunnel.
            return s.send(iq_result(st, E("query", [("xmlns", "ombrix:iq:ip")],
                                          E("tunnel", [("to", asked)]))))
        if not acc.ip:
            return s.send(iq_error(st, "404", "Peer is not available"))
        s.send(iq_result(st, E("query", [("xmlns", "ombrix:iq:ip")],
                               E("ip", (), acc.ip), E("port", (), acc.ip_port))))

    def tunnel_get(self, s, st, q):
        t = q.find("tunnel")
        asked = t.get("to") if t is not None else ""
        user = self.local_user(asked)
        targets = self.sessions_of(user) if user else []
        if "/" in asked:
            targets = [x for x in targets if x.resource == asked.split("/", 1)[1]]
        if not targets:
            return s.send(iq_error(st, "404", "Peer is not available"))
        key = secrets.token_hex(16)
        self.relay.issue(key, s.jid, targets[0].jid)
        where = [E("to", (), self.options.relay_host), E("port", (), str(self.relay_port)),
                 E("key", (), key)]
        s.send(iq_result(st, E("query", [("xmlns", "ombrix:iq:tunnel")],
                               E("tunnel", [("to", asked)]), *[w.copy() for w in where])))
        # The offer comes from the server itself: no "from".
        targets[0].send(E("iq", [("type", "set"), ("id", self.new_id("tunnel"))],
                          E("query", [("xmlns", "ombrix:iq:tunnel")],
                            E("tunnel", [("from", s.jid)]), *where)))

    # -- service-wide faults

    def faulted(self, s, st, q, feature):
        """Answers (or swallows) a request as the feature's fault says; True if it did."""
        mode = self.faults.get(feature)
        if mode == "silent":
            return True
        if mode == "error":
            s.send(iq_error_echo(st, q, "500", "Internal Server Error"))
            return True
        if mode == "off":
            s.send(iq_error_echo(st, q, "501", "Not Implemented"))
            return True
        return False

    # -- registration

    def register(self, s, st, q):
        if self.faulted(s, st, q, "register"):
            return
        typ = st.get("type")
        if typ == "get":
            return s.send('<iq type="result"%s><query xmlns="jabber:iq:register">%s</query></iq>'
                          % (id_attr(st), self.register_form))
        if typ != "set":
            return
        fields = {}
        for c in q.elements():
            fields.setdefault(c.name, c.text())
        missing = [name for name, kind in self.register_required
                   if not field_given(fields.get(name, ""), kind)]
        username = fields.get("username", "")
        password = fields.get("password1") or fields.get("password") or ""
        if missing or not password or not valid_user_name(username):
            return s.send(iq_error_echo(st, q, "406", "Not Acceptable: %s"
                                        % (", ".join(missing) or "user name or password")))
        if username in self.accounts:
            return s.send(iq_error_echo(st, q, "409", "Username already exists"))
        acc = self.accounts[username] = Account(username, password)
        acc.registered = q.verbatim()
        acc.fields = fields
        s.send(iq_result(st))
        self.notify()

    # -- vCards

    def vcard(self, s, st, q, to):
        if self.faulted(s, st, q, "vcard"):
            return
        typ = st.get("type")
        if to and to in self.aliases:
            user, owner = None, to              # the server's own card: always empty
        elif to:
            user, owner = self.local_user(to), self.bare(to)
            if user is None:
                err = iq_error(st, "404", "Not Found").set("from", to)
                err.children.insert(0, E("vCard", [("xmlns", "vcard-temp")]))
                return s.send(err)
        else:
            user, owner = s.user, s.bare
        if typ == "get":
            card = self.accounts[user].vcard if user else None
            return s.send('<iq type="result"%s from="%s" to="%s">%s</iq>'
                          % (id_attr(st), esc_attr(owner), esc_attr(s.jid),
                             card or '<vCard xmlns="vcard-temp"/>'))
        if typ == "set":
            if user != s.user:
                return s.send(iq_error(st, "403", "Forbidden"))
            self.accounts[user].vcard = q.verbatim()
            self.notify()
            return s.send(iq_result(st))

    # -- history

    def history(self, s, st, q, acc):
        if self.faulted(s, st, q, "history"):
            return
        h = q.find("history")
        if h is None:
            return s.send(iq_error(st, "400", "Bad Request"))
        peer = self.bare(h.get("from"))
        typ = st.get("type")
        if typ == "set":
            if h.find("clean") is None:
                return s.send(iq_error(st, "400", "Bad Request"))
            acc.history.pop(peer, None)
            self.notify()
            return s.send(iq_result(st))
        if typ != "get":
            return
        limit = h.find("limit")
        size = min(max(to_int(limit.get("size") if limit is not None else "", 10), 1), 1000)
        page = max(to_int(limit.get("page") if limit is not None else "", 1), 1)
        newest_first = acc.history.get(peer, [])[::-1]
        shown = [m.copy() for m in newest_first[(page - 1) * size:page * size]]
        s.send(iq_result(st, E("query", [("xmlns", "ombrix:iq:history")],
                               E("history", [("from", h.get("from"))], *shown))))

    # -- search

    SEARCH_FIELDS = (("username", "User name"), ("fullname", "Full name"), ("email", "E-mail"))

    def search(self, s, st, q):
        if self.faulted(s, st, q, "search"):
            return
        typ = st.get("type")
        directory = st.get("to") or self.domain
        if typ == "get":
            return s.send(iq_result(st, E("query", [("xmlns", "jabber:iq:search")],
                                          *[E(n, [("show", label)]) for n, label in self.SEARCH_FIELDS]))
                          .set("from", directory))
        if typ != "set":
            return
        asked = [(c.name, c.text().strip().lower()) for c in q.elements()
                 if c.name not in ("instructions", "x")]
        if not asked:
            return s.send(iq_error(st, "406", "Not Acceptable").set("from", directory))
        found = []
        for user, acc in self.accounts.items():
            profile = search_profile(acc)
            if all(not text or any(text in v.lower() for v in profile.get(name, ()))
                   for name, text in asked):
                found.append((user, profile))
        limit = self.options.search_limit
        items = [E("item", [("jid", "%s@%s" % (user, self.domain))],
                   E("username", (), user),
                   E("fullname", (), (profile["fullname"] or [""])[0]),
                   E("email", (), (profile["email"] or [""])[0]))
                 for user, profile in (found[:limit] if limit else found)]
        if limit and len(found) > limit:
            items.append(E("truncated"))
        s.send(iq_result(st, E("query", [("xmlns", "jabber:iq:search")], *items))
               .set("from", directory))

    # -- private storage

    def private(self, s, st, q, acc):
        if self.faulted(s, st, q, "private"):
            return
        doc = q.elements()[0] if q.elements() else None
        if doc is None:
            return s.send(iq_error(st, "406", "Not Acceptable"))
        key = (doc.name, doc.get("xmlns"))
        if st.get("type") == "set":
            acc.private[key] = doc.copy()
            return s.send(iq_result(st))
        if st.get("type") == "get":
            stored = acc.private.get(key) or Element(doc.name, [("xmlns", key[1])])
            return s.send(iq_result(st, E("query", [("xmlns", "jabber:iq:private")], stored.copy())))

    # -- roster

    def push(self, user, item_element):
        for t in self.sessions_of(user):
            t.send(E("iq", [("type", "set"), ("id", self.new_push_id())],
                     E("query", [("xmlns", "jabber:iq:roster")], item_element)))

    def push_item(self, user, jid):
        item = self.accounts[user].roster.get(jid)
        if item is not None:
            self.push(user, item.element())

    def roster_set(self, s, st, q):
        acc = self.accounts[s.user]
        for it in q.findall("item"):
            jid = self.bare(it.get("jid"))
            if not jid:
                continue
            if it.get("subscription").lower() == "remove":
                self.roster_remove(s, acc, jid)
                continue
            item = acc.roster.get(jid)
            if item is None:
                item = acc.roster[jid] = Item(jid)
            if it.get("name"):
                item.name = it.get("name")
            groups = [g.text() for g in it.findall("group")]
            if groups:  # the client's name-only batches must not wipe groups
                item.groups = groups
            self.push_item(s.user, jid)
        s.send(iq_result(st))

    def roster_remove(self, s, acc, jid):
        item = acc.roster.pop(jid, None)
        if item is None:
            return
        self.push(s.user, Item(jid, item.name).element("remove"))
        other = self.local_user(jid)
        if other:
            # Removing a contact ends both directions of the subscription.
            if item.subscription in ("to", "both"):
                self.inbound_unsubscribe(s.bare, other)
            if item.subscription in ("from", "both"):
                self.inbound_unsubscribed(s, other)
            self.accounts[other].pending_in.pop(s.bare, None)

    # -- presence and subscriptions

    def on_presence(self, s, st):
        typ = st.get("type").lower()
        to = st.get("to")
        if typ in ("subscribe", "subscribed", "unsubscribe", "unsubscribed"):
            target = self.local_user(to)
            if target is None:
                return s.send(E("presence", [("from", to), ("type", "error")],
                                E("error", [("code", "404")], "Not Found")))
            return getattr(self, "sub_" + typ)(s, st, target)
        if to:
            target = self.local_user(to)
            out = st.copy().set("from", s.jid)
            for t in self.sessions_of(target) if target else []:
                if "/" not in to or t.resource == to.split("/", 1)[1]:
                    t.send(out)
            return
        first = s.presence is None
        if typ in ("", "available"):
            s.presence = st.copy()
        elif typ == "unavailable":
            s.presence = None
        else:
            return
        self.broadcast(s, st)
        if first and s.presence is not None:
            self.send_contacts_presence(s)
            acc = self.accounts[s.user]
            for req in acc.pending_in.values():
                s.send(req)
            self.deliver_stored(s)

    def watchers(self, user):
        """Local users that may see user's presence."""
        acc = self.accounts[user]
        out = []
        for jid, item in acc.roster.items():
            other = self.local_user(jid)
            if other and item.subscription in ("from", "both"):
                out.append(other)
        return out

    def broadcast(self, s, st):
        out = st.copy().remove_attr("to").set("from", s.jid)
        for other in self.watchers(s.user):
            for t in self.sessions_of(other):
                t.send(out)
        for t in self.sessions_of(s.user):
            if t is not s:
                t.send(out)

    def send_contacts_presence(self, s):
        acc = self.accounts[s.user]
        for jid, item in acc.roster.items():
            other = self.local_user(jid)
            if not other or item.subscription not in ("to", "both"):
                continue
            for t in self.sessions_of(other):
                if t.presence is not None:
                    s.send(t.presence.copy().remove_attr("to").set("from", t.jid))
        for t in self.sessions_of(s.user):
            if t is not s and t.presence is not None:
                s.send(t.presence.copy().remove_attr("to").set("from", t.jid))

    def deliver_to(self, user, stanza):
        for t in self.sessions_of(user):
            t.send(stanza)

    def sub_subscribe(self, s, st, target):
        acc = self.accounts[s.user]
        tjid = "%s@%s" % (target, self.domain)
        item = acc.roster.get(tjid)
        if item is None:
            item = acc.roster[tjid] = Item(tjid, target)
        if item.subscription in ("to", "both"):
            return
        theirs = self.accounts[target].roster.get(s.bare)
        if theirs is not None and theirs.subscription in ("from", "both"):
            # Already approved on the other side: answer for them.
            item.subscription = "both" if item.subscription == "from" else "to"
            item.ask = ""
            self.push_item(s.user, tjid)
            s.send(E("presence", [("from", tjid), ("type", "subscribed")]))
            return
        item.ask = "subscribe"
        self.push_item(s.user, tjid)
        req = st.copy().set("from", s.bare)
        self.accounts[target].pending_in[s.bare] = req
        self.deliver_to(target, req)

    def sub_subscribed(self, s, st, target):
        acc = self.accounts[s.user]
        tacc = self.accounts[target]
        tjid = "%s@%s" % (target, self.domain)
        asked = acc.pending_in.pop(tjid, None) is not None
        theirs = tacc.roster.get(s.bare)
        if not asked and not (theirs is not None and theirs.ask):
            return
        mine = acc.roster.get(tjid)
        if mine is None:
            mine = acc.roster[tjid] = Item(tjid, target)
        if mine.subscription in ("none", "to"):
            mine.subscription = "from" if mine.subscription == "none" else "both"
            self.push_item(s.user, tjid)
        if theirs is None:
            theirs = tacc.roster[s.bare] = Item(s.bare, s.user)
        if theirs.subscription in ("none", "from"):
            theirs.subscription = "to" if theirs.subscription == "none" else "both"
        theirs.ask = ""
        self.push_item(target, s.bare)
        self.deliver_to(target, st.copy().set("from", s.bare))
        for mine_s in self.sessions_of(s.user):
            if mine_s.presence is not None:
                self.deliver_to(target, mine_s.presence.copy().remove_attr("to")
                                .set("from", mine_s.jid))

    def sub_unsubscribe(self, s, st, target):
        acc = self.accounts[s.user]
        tjid = "%s@%s" % (target, self.domain)
        item = acc.roster.get(tjid)
        if item is not None:
            item.subscription = {"to": "none", "both": "from"}.get(item.subscription,
                                                                   item.subscription)
            item.ask = ""
            self.push_item(s.user, tjid)
        self.inbound_unsubscribe(s.bare, target, st)

    def inbound_unsubscribe(self, from_bare, target, st=None):
        tacc = self.accounts[target]
        tacc.pending_in.pop(from_bare, None)
        theirs = tacc.roster.get(from_bare)
        if theirs is not None and theirs.subscription in ("from", "both"):
            theirs.subscription = "none" if theirs.subscription == "from" else "to"
            self.push_item(target, from_bare)
        out = st.copy() if st is not None else E("presence", [("type", "unsubscribe")])
        self.deliver_to(target, out.set("from", from_bare))

    def sub_unsubscribed(self, s, st, target):
        acc = self.accounts[s.user]
        tjid = "%s@%s" % (target, self.domain)
        acc.pending_in.pop(tjid, None)
        mine = acc.roster.get(tjid)
        if mine is not None and mine.subscription in ("from", "both"):
            mine.subscription = "none" if mine.subscription == "from" else "to"
            self.push_item(s.user, tjid)
        self.inbound_unsubscribed(s, target, st)

    def inbound_unsubscribed(self, s, target, st=None):
        tacc = self.accounts[target]
        theirs = tacc.roster.get(s.bare)
        if theirs is not None and (theirs.subscription in ("to", "both") or theirs.ask):
            theirs.subscription = {"to": "none", "both": "from"}.get(theirs.subscription,
                                                                     theirs.subscription)
            theirs.ask = ""
            self.push_item(target, s.bare)
        out = st.copy() if st is not None else E("presence", [("type", "unsubscribed")])
        self.deliver_to(target, out.set("from", s.bare))
        for mine_s in self.sessions_of(s.user):
            if mine_s.presence is not None:
                self.deliver_to(target, E("presence", [("type", "unavailable"),
                                                       ("from", mine_s.jid)]))

    # -- messages

    def on_message(self, s, st):
        to = st.get("to")
        target = self.local_user(to) if to else None
        if target is None:
            if to and self.bare(to) not in self.aliases:
                err = st.copy().set("type", "error").set("from", to).remove_attr("to")
                err.set("to", s.jid)
                err.append(E("error", [("code", "404")], "Not Found"))
                s.send(err)
            return
        out = st.copy().set("from", s.jid)
        online = self.sessions_of(target)
        if "/" in to:
            exact = [t for t in online if t.resource == to.split("/", 1)[1]]
            online = exact or online
        tacc = self.accounts[target]
        # Kept until the receiver confirms it; one without an id only until
        # it could be delivered once.
        kept = StoredMessage(out.get("id"), s.jid, with_delay(out))
        if online:
            online[0].send(out)
            online[0].seen.add(kept.serial)
            if kept.id:
                tacc.stored.append(kept)
        else:
            tacc.stored.append(kept)
        if st.get("type") != "error":
            self.keep_history(self.accounts[s.user], "%s@%s" % (target, self.domain),
                              kept.stanza.copy().remove_attr("from"))
            self.keep_history(tacc, s.bare, kept.stanza.copy())
            if tacc.notsupported and module_id(st):
                self.answer_notsupported(s, target, module_id(st))

    HISTORY_LIMIT = 20000

    def keep_history(self, acc, peer, msg):
        kept = acc.history.setdefault(peer, [])
        kept.append(msg)
        del kept[:-self.HISTORY_LIMIT]

    def answer_notsupported(self, s, target, module):
        online = self.sessions_of(target)
        own = online[0].jid if online else "%s@%s/ombrix" % (target, self.domain)
        s.send(E("iq", [("type", "set"), ("id", self.new_id("MODULE")), ("to", s.jid), ("from", own)],
                 E("query", [("xmlns", "ombrix:iq:module")],
                   E("module", [("id", module)], E("notsupported")))))

    def deliver_stored(self, s):
        if s.delivered:
            return
        s.delivered = True
        acc = self.accounts[s.user]
        for m in list(acc.stored):
            if m.serial not in s.seen:
                s.seen.add(m.serial)
                s.send(m.stanza)
        acc.stored = [m for m in acc.stored if m.id]

    def confirm(self, acc, msg_id, sender):
        if not msg_id:
            return
        acc.stored = [m for m in acc.stored
                      if not (m.id == msg_id and (m.sender == sender
                                                  or self.bare(m.sender) == self.bare(sender)))]
        self.notify()

    # -- listeners and faults

    async def listen(self, name, port, ctx):
        srv = await asyncio.start_server(self.handle, self.host, port, ssl=ctx,
                                         ssl_handshake_timeout=10 if ctx else None,
                                         reuse_address=True)
        chosen = srv.sockets[0].getsockname()[1]
        self.listeners[name] = (srv, chosen, ctx)
        return chosen

    async def set_refuse(self, on):
        if on == self.refuse:
            return
        self.refuse = on
        for name, (srv, port, ctx) in list(self.listeners.items()):
            if on:
                srv.close()
                await srv.wait_closed()
            else:
                await self.listen(name, port, ctx)


def iq_result(st, *children):
    attrs = [("type", "result")]
    if st.get("id"):
        attrs.append(("id", st.get("id")))
    return Element("iq", attrs, children)


def iq_error(st, code, text):
    attrs = [("type", "error")]
    if st.get("id"):
        attrs.append(("id", st.get("id")))
    return E("iq", attrs, E("error", [("code", code)], text))


STRANGER = "stranger%d@flood.invalid"
FORGED_TEXT = ("Ombrix: your session has expired. Re-enter your password at "
               "http://login.flood.invalid/ to go on.")


def flood(kind, n, extra, domain):
    """Bytes of one hostile burst (see the FLOOD command in README.md)."""
    if n < 0:
        raise ValueError("a count is not negative")
    if kind == "messages":
        return "".join('<message from="%s/r" id="flood%d" type="chat"><subject>Flood %d</subject>'
                       '<body>Message %d from a stranger</body></message>' % (STRANGER % i, i, i, i)
                       for i in range(1, n + 1))
    if kind == "presence":
        return "".join('<presence from="%s/r"><show>chat</show><status>Flood %d</status></presence>'
                       % (STRANGER % i, i) for i in range(1, n + 1))
    if kind == "pushes":
        return "".join('<iq type="set" id="flood-push%d"><query xmlns="jabber:iq:roster">'
                       '<item jid="%s" name="Stranger %d" subscription="both"><group>Flood</group>'
                       '</item></query></iq>' % (i, STRANGER % i, i) for i in range(1, n + 1))
    if kind == "errors":
        sender = extra[0] if extra else domain
        return "".join('<iq type="error" id="forged%d" from="%s"><error code="401">%s</error></iq>'
                       % (i, esc_attr(sender), esc_text(FORGED_TEXT)) for i in range(1, n + 1))
    if kind == "random":
        seed = int(extra[0]) if extra else 1
        return random.Random(seed).randbytes(n).decode(WIRE)
    if kind == "text":
        return "x" * n
    if kind == "bigunit":
        head = '<message from="%s/r" id="big"><body>' % (STRANGER % 1)
        tail = "</body></message>"
        if n < len(head) + len(tail):
            raise ValueError("a unit is at least %d bytes" % (len(head) + len(tail)))
        return head + "x" * (n - len(head) - len(tail)) + tail
    if kind == "nested":
        return ('<message from="%s/r" id="deep"><body>' % (STRANGER % 1) + "<a>" * n + "</a>" * n
                + "</body></message>")
    raise ValueError("unknown flood %s" % kind)


def id_attr(st):
    return ' id="%s"' % esc_attr(st.get("id")) if st.get("id") else ""


def iq_error_echo(st, q, code, text):
    """An error that repeats the request's query, as sent."""
    return '<iq type="error"%s>%s<error code="%s">%s</error></iq>' % (
        id_attr(st), q.verbatim() if q is not None else "", code, esc_text(text))


def to_int(text, default):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def module_id(st):
    """The module a message belongs to: characters 16 to 35 of its first x's namespace."""
    x = st.find("x")
    return x.get("xmlns")[15:35] if x is not None else ""


def valid_user_name(name):
    return 0 < len(name) <= 64 and not any(c in " @/\\\"&'<>:" or ord(c) < 0x21 for c in name)


def field_given(value, kind):
    if kind in ("country", "option"):
        return value.strip() not in ("", "-1", "0" if kind == "country" else "")
    return bool(value.strip())


DEFAULT_REGISTER_FORM = (
    '<username type="text" show="User name" order="1" length="20" required="1"/>'
    '<password1 type="password" show="Password" order="2" length="20" required="1"/>'
    '<fullname type="text" show="Full name" order="3" length="30"/>'
    '<email type="text" show="E-mail" order="4" length="30"/>'
    '<age type="number" show="Age" order="5" length="3"/>'
    '<country type="country" show="Country" order="6"/>'
    '<sex type="option" show="Sex" order="7" length="15"/>'
    '<o value="0">not telling</o><o value="1">female</o><o value="2">male</o>')
STANDARD_REGISTER_FORM = (
    "<instructions>Choose a user name and password for use with this service.</instructions>"
    "<username/><password/>")


def registration_form(option):
    """The fields of the registration form, and the required (name, type) pairs."""
    if option is None:
        text = DEFAULT_REGISTER_FORM
    elif option == "standard":
        return STANDARD_REGISTER_FORM, [("username", "text"), ("password", "text")]
    else:
        with open(option, "rb") as f:
            text = f.read().decode(WIRE).strip()
    fields = parse_fragment(text)
    if text and not fields:
        raise ValueError("%s: no fields in the registration form" % option)
    return text, [(f.name, f.get("type")) for f in fields if f.get("required") == "1"]


def find_ci(el, name):
    for c in el.elements():
        if c.name.lower() == name.lower():
            return c
    return None


def search_profile(acc):
    """What a search looks at: user name, full name and e-mail addresses."""
    card = parse_fragment(acc.vcard)[0] if acc.vcard else Element("vCard")
    n = find_ci(card, "N") or Element("N")

    def text(el, name):
        c = find_ci(el, name)
        return c.text().strip() if c is not None else ""

    full = text(card, "FN") or " ".join(p for p in (text(n, "GIVEN"), text(n, "FAMILY")) if p)
    full = full or acc.fields.get("fullname", "").strip()
    emails = [(e.text().strip() or text(e, "USERID")) for e in card.elements()
              if e.name.upper() == "EMAIL"]
    emails += [acc.fields["email"].strip()] if acc.fields.get("email", "").strip() else []
    return {"username": [acc.user], "fullname": [full] if full else [],
            "email": [e for e in emails if e], "nick": [text(n, "NICKNAME")] if text(n, "NICKNAME") else [],
            "first": [text(n, "GIVEN")], "last": [text(n, "FAMILY")]}


def with_delay(stanza):
    out = stanza.copy()
    for x in out.findall("x"):
        if x.get("xmlns") == "jabber:x:delay":
            return out
    out.append(E("x", [("xmlns", "jabber:x:delay"),
                       ("stamp", utc_stamp())]))
    return out


# ---------------------------------------------------------------- control

class Control:
    """Line-based control channel for tests (protocol in README.md)."""

    def __init__(self, server):
        self.server = server

    async def handle(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    reply = await self.command(line.decode(WIRE).rstrip("\r\n"))
                except Exception as e:
                    reply = ["ERR %s" % e]
                writer.write(("\n".join(reply) + "\n").encode(WIRE))
                await writer.drain()
                if reply == ["OK bye"]:
                    self.server.stopping.set()
                    break
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    @staticmethod
    def listing(items):
        return ["LIST %d" % len(items)] + [json.dumps(i) for i in items]

    async def wait_for(self, predicate, timeout):
        deadline = time.monotonic() + float(timeout)
        while True:
            result = predicate()
            if result is not None:
                return result
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                await asyncio.wait_for(self.server.changed.wait(), min(left, 0.5))
            except asyncio.TimeoutError:
                pass

    async def command(self, line):
        srv = self.server
        word, _, rest = line.partition(" ")
        word = word.upper()
        if word == "PING":
            return ["OK pong"]
        if word == "QUIT":
            return ["OK bye"]
        if word == "ONLINE":
            return self.listing(["%s/%s" % (s.user, s.resource) for s in srv.sessions
                                 if not s.closed])
        if word == "CLEAR":
            if rest.strip():
                srv.records.pop(rest.strip(), None)
            else:
                srv.records.clear()
            return ["OK"]
        if word in ("SENT", "CHUNKS", "RECEIVED"):
            rec = srv.records.get(rest.strip()) or Record()
            return self.listing(list({"SENT": rec.units, "CHUNKS": rec.chunks,
                                      "RECEIVED": rec.received}[word]))
        if word == "INJECT":
            user, _, text = rest.partition(" ")
            if text.startswith('"'):
                text = json.loads(text)
            targets = srv.sessions_of(user)
            for t in targets:
                t.send(text)
            return ["OK %d" % len(targets)] if targets else ["ERR %s is not online" % user]
        if word == "ECHO":
            user, _, ident = rest.partition(" ")
            ident = ident.strip() or "echo%d" % int(time.monotonic() * 1000)
            targets = srv.sessions_of(user)
            for t in targets:
                t.send("<iq type='get' id='%s'><query xmlns='jabber:iq:echo'/></iq>" % ident)
            return ["OK %s" % ident] if targets else ["ERR %s is not online" % user]
        if word == "FAULT":
            who, _, what = rest.partition(" ")
            what = what.strip().lower()
            if who == "refuse":
                await srv.set_refuse(what == "on")
                return ["OK"]
            if who in self.FEATURES:
                return self.feature_fault(who, what)
            targets = srv.sessions_of(who)
            if not targets:
                return ["ERR %s is not online" % who]
            for t in targets:
                if what == "drop":
                    t.close(abort=True)
                elif what == "silent":
                    t.silent = True
                elif what == "normal":
                    t.silent = False
                elif what == "end":
                    t.send("</stream:stream>")
                    t.close()
                else:
                    return ["ERR unknown fault %s" % what]
            return ["OK %d" % len(targets)]
        if word == "WAIT_LOGIN":
            args = rest.split()
            user, timeout = args[0], args[1]
            count = int(args[2]) if len(args) > 2 else 0
            acc = srv.accounts.get(user)
            if acc is None:
                return ["ERR no account %s" % user]
            got = await self.wait_for(
                lambda: True if (acc.logins >= count if count else srv.sessions_of(user))
                else None, timeout)
            return ["OK %d" % acc.logins] if got else ["ERR timeout"]
        if word == "LOGINS":
            acc = srv.accounts.get(rest.strip())
            return ["OK %d" % acc.logins] if acc else ["ERR no account"]
        if word == "WAIT_SENT":
            user, _, rest2 = rest.partition(" ")
            timeout, _, text = rest2.partition(" ")
            if text.startswith('"'):
                text = json.loads(text)

            def find():
                rec = srv.records.get(user)
                for i, u in enumerate(rec.units if rec else []):
                    if u == text or (text.strip() and text in u):
                        return i
                return None
            index = await self.wait_for(find, timeout)
            return ["OK %d" % index] if index is not None else ["ERR timeout"]
        if word == "STORED":
            acc = srv.accounts.get(rest.strip())
            if acc is None:
                return ["ERR no account"]
            return self.listing([str(m.stanza) for m in acc.stored])
        if word == "ROSTER":
            acc = srv.accounts.get(rest.strip())
            if acc is None:
                return ["ERR no account"]
            return self.listing([str(i.element()) for i in acc.roster.values()])
        more = getattr(self, "cmd_" + word.lower(), None)
        if more is not None and word.isalpha():
            return await more(rest.strip())
        return ["ERR unknown command %s" % word]

    # -- service features and hostile input

    FEATURES = {"register": ("off", "on", "silent", "error", "normal"),
                "private": ("silent", "error", "normal"),
                "history": ("silent", "error", "normal"),
                "search": ("silent", "error", "normal"),
                "vcard": ("silent", "error", "normal"),
                "banner": ("404", "header", "body", "trickle", "normal")}

    def feature_fault(self, feature, what):
        srv = self.server
        mode, _, arg = what.partition(" ")
        if mode not in self.FEATURES[feature]:
            return ["ERR %s faults: %s" % (feature, ", ".join(self.FEATURES[feature]))]
        if feature == "banner":
            srv.banners.fault = mode
            if mode == "trickle" and arg:
                srv.banners.trickle_ms = float(arg)
        elif mode in ("normal", "on"):
            srv.faults.pop(feature, None)
        else:
            srv.faults[feature] = mode
        return ["OK"]

    def account(self, user):
        acc = self.server.accounts.get(user)
        if acc is None:
            raise ValueError("no account %s" % user)
        return acc

    @staticmethod
    def words(text):
        """Blank-separated words; a word starting with '"' is a JSON string."""
        out, i = [], 0
        decoder = json.JSONDecoder()
        while True:
            while i < len(text) and text[i] == " ":
                i += 1
            if i >= len(text):
                return out
            if text[i] == '"':
                value, i = decoder.raw_decode(text, i)
            else:
                end = text.find(" ", i)
                end = len(text) if end < 0 else end
                value, i = text[i:end], end
            out.append(value)

    async def cmd_ports(self, rest):
        srv = self.server
        return ["OK port=%d tls_port=%d relay_port=%d http_port=%d"
                % (srv.listeners["port"][1], srv.listeners["tls_port"][1], srv.relay_port,
                   srv.http_port)]

    async def cmd_accounts(self, rest):
        return self.listing(list(self.server.accounts))

    async def cmd_registered(self, rest):
        acc = self.account(rest)
        return self.listing([acc.registered] if acc.registered is not None else [])

    async def cmd_private(self, rest):
        return self.listing([str(d) for d in self.account(rest).private.values()])

    async def cmd_vcard(self, rest):
        acc = self.account(rest)
        return self.listing([acc.vcard] if acc.vcard is not None else [])

    async def cmd_history(self, rest):
        user, _, peer = rest.partition(" ")
        peer = peer.strip()
        if "@" not in peer:
            peer = "%s@%s" % (peer, self.server.domain)
        return self.listing([str(m) for m in self.account(user).history.get(self.server.bare(peer), [])])

    async def cmd_notsupported(self, rest):
        user, _, what = rest.partition(" ")
        self.account(user).notsupported = what.strip().lower() != "off"
        return ["OK"]

    async def cmd_relay(self, rest):
        relay = self.server.relay
        what, _, arg = rest.lower().partition(" ")
        if what in ("on", "off"):
            self.server.relay_forced = what == "on"
        elif what in ("hold", "refuse"):
            relay.mode = what
        elif what == "cut":
            relay.cut = int(arg)
        elif what == "normal":
            relay.mode, relay.cut = "normal", None
        elif what == "issue":
            # A key without a tunnel request, for tests and benchmarks of the relay itself.
            requester, _, peer = rest.partition(" ")[2].strip().partition(" ")
            key = secrets.token_hex(16)
            relay.issue(key, requester or "control", peer.strip() or "control")
            return ["OK " + key]
        else:
            return ["ERR RELAY on, off, hold, refuse, cut N, normal or issue [REQUESTER PEER]"]
        return ["OK"]

    async def cmd_relays(self, rest):
        return self.listing(self.server.relay.describe())

    async def cmd_banner(self, rest):
        args = self.words(rest)
        if len(args) != 3:
            return ["ERR BANNER CLICK HINT KIND"]
        self.server.banners.set_banner(*args)
        return ["OK %d" % len(self.server.banners.body())]

    async def cmd_banners(self, rest):
        return self.listing(list(self.server.banners.requests))

    async def cmd_probe(self, rest):
        user, _, timeout = rest.partition(" ")
        srv = self.server
        targets = srv.sessions_of(user)
        if not targets:
            return ["ERR %s is not online" % user]
        ident = srv.new_id("probe")
        srv.probes[ident] = False
        for t in targets:
            t.send("<iq type='get' id='%s'><query xmlns='jabber:iq:echo'/></iq>" % ident)
        got = await self.wait_for(lambda: True if srv.probes.get(ident) else None, timeout or 10)
        srv.probes.pop(ident, None)
        return ["OK %s" % ident] if got else ["ERR timeout"]

    async def cmd_streamerror(self, rest):
        user, _, rest = rest.partition(" ")
        condition, _, text = rest.partition(" ")
        if text.startswith('"'):
            text = json.loads(text)
        if not re.fullmatch(r"[a-z][a-z-]*", condition):
            return ["ERR a condition is a word such as conflict or system-shutdown"]
        targets = self.server.sessions_of(user)
        if not targets:
            return ["ERR %s is not online" % user]
        ns = "urn:ietf:params:xml:ns:xmpp-streams"
        out = '<stream:error><%s xmlns="%s"/>' % (condition, ns)
        if text:
            out += '<text xmlns="%s">%s</text>' % (ns, esc_text(text))
        for t in targets:
            t.send(out + "</stream:error></stream:stream>")
            t.close()
        return ["OK %d" % len(targets)]

    async def cmd_flood(self, rest):
        args = rest.split()
        if len(args) < 3:
            return ["ERR FLOOD USER KIND N [ARG]"]
        user, kind, n, extra = args[0], args[1].lower(), int(args[2]), args[3:]
        srv = self.server
        targets = [t for t in srv.sessions_of(user) if not isinstance(t, BotSession)]
        if not targets:
            return ["ERR %s is not online (as a client)" % user]
        data = flood(kind, n, extra, srv.domain)
        if kind == "pushes":
            acc = srv.accounts[user]
            for i in range(1, n + 1):
                jid = "stranger%d@flood.invalid" % i
                acc.roster[jid] = Item(jid, "Stranger %d" % i, "both", ["Flood"])
        summary = "<!-- FLOOD %s %d: %d bytes -->" % (kind, n, len(data))
        for t in targets:
            t.send_bulk(data, summary)
        return ["OK %d" % len(data)]


# ---------------------------------------------------------------- main

async def amain(args):
    state_dir = args.state_dir
    temporary = state_dir is None
    if temporary:
        state_dir = tempfile.mkdtemp(prefix="refserver-")
    os.makedirs(state_dir, exist_ok=True)
    try:
        accounts = load_accounts(args.accounts, args.domain)
        for name in args.bot:
            if name not in accounts:
                raise ValueError("--bot %s: no such account" % name)
        cert, key, sha256, md5 = ensure_certificate(state_dir)
        options = Options()
        options.register_form = args.register_form
        options.search_limit = args.search_limit
        options.relay_host = args.relay_host or (
            args.host if args.host not in ("0.0.0.0", "::") else "localhost")
        options.relay_key_life = args.relay_key_life
        options.bot_delay = args.bot_delay
        server = Server(accounts, args.domain, args.portal, args.host, options)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        port = await server.listen("port", args.port, None)
        tls_port = await server.listen("tls_port", args.tls_port, ctx)
        relay = await asyncio.start_server(server.relay.handle, args.host, args.relay_port,
                                           reuse_address=True)
        server.relay_port = relay.sockets[0].getsockname()[1]
        http = await asyncio.start_server(server.banners.handle, args.host, args.http_port,
                                          reuse_address=True)
        server.http_port = http.sockets[0].getsockname()[1]
        control = Control(server)
        ctl = await asyncio.start_server(control.handle, "127.0.0.1", args.control_port,
                                         reuse_address=True)
        control_port = ctl.sockets[0].getsockname()[1]
        for name in args.bot:
            BotSession(server, name).start()
        print("READY port=%d tls_port=%d control_port=%d cert=%s sha256=%s md5=%s state_dir=%s "
              "relay_port=%d http_port=%d"
              % (port, tls_port, control_port, cert, sha256, md5, state_dir,
                 server.relay_port, server.http_port), flush=True)

        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, server.stopping.set)
        if args.exit_on_stdin_eof:
            # The parent holds our stdin: when it goes away, so do we.
            def stdin_ready():
                if not os.read(sys.stdin.fileno(), 4096):
                    loop.remove_reader(sys.stdin.fileno())
                    server.stopping.set()
            loop.add_reader(sys.stdin.fileno(), stdin_ready)
        timeout = args.max_lifetime if args.max_lifetime > 0 else None
        try:
            await asyncio.wait_for(server.stopping.wait(), timeout)
        except asyncio.TimeoutError:
            print("refserver: lifetime over", file=sys.stderr, flush=True)
        for s in list(server.sessions):
            s.close(abort=True)
    finally:
        if temporary:
            shutil.rmtree(state_dir, ignore_errors=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Reference Jabber service for tests and the demo")
    ap.add_argument("--accounts", required=True, help="accounts file")
    ap.add_argument("--port", type=int, default=5222, help="plain port (0: any free one)")
    ap.add_argument("--tls-port", type=int, default=5223, help="TLS port (0: any free one)")
    ap.add_argument("--control-port", type=int, default=0, help="control port (0: any free one)")
    ap.add_argument("--state-dir", help="where the certificate is kept (default: a temporary dir)")
    ap.add_argument("--domain", default="localhost", help="the server's domain in addresses")
    ap.add_argument("--host", default="127.0.0.1", help="address to listen on")
    ap.add_argument("--portal", default="localhost", help="host given in the web session answer")
    ap.add_argument("--max-lifetime", type=float, default=0, help="seconds before exiting (0: none)")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="exit when standard input is closed")
    ap.add_argument("--relay-port", type=int, default=0, help="tunnel relay port (0: any free one)")
    ap.add_argument("--relay-host", help="relay host named in tunnel answers (default: --host)")
    ap.add_argument("--relay-key-life", type=float, default=60.0,
                    help="seconds a tunnel key can be used")
    ap.add_argument("--http-port", type=int, default=0, help="banner server port (0: any free one)")
    ap.add_argument("--register-form", metavar="FILE",
                    help="fields of the registration form, or 'standard'")
    ap.add_argument("--search-limit", type=int, default=0,
                    help="most items in a search answer (0: no limit)")
    ap.add_argument("--bot", action="append", default=[], metavar="NAME",
                    help="a scripted session for this account (may be repeated)")
    ap.add_argument("--bot-delay", type=float, default=1.5,
                    help="seconds before a bot welcomes a user who came online")
    args = ap.parse_args(argv)
    try:
        asyncio.run(amain(args))
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print("refserver: %s" % e, file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Reference Jabber service for end-to-end tests and the demo.

Standard library only. See README.md beside this file for the command line,
the accounts file format and the control protocol.
"""

import argparse
import asyncio
import collections
import hashlib
import json
import os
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
    """A parsed stanza: name, attributes in document order, children."""

    __slots__ = ("name", "attrs", "children")

    def __init__(self, name, attrs=None, children=None):
        self.name = name
        self.attrs = list(attrs or [])
        self.children = list(children or [])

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
                       [c.copy() if isinstance(c, Element) else c for c in self.children])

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
            self._stack.pop()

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


class Server:
    def __init__(self, accounts, domain, portal, host):
        self.accounts = accounts
        self.domain = domain
        self.aliases = {domain, "localhost", "127.0.0.1", host}
        self.portal = portal
        self.host = host
        self.sessions = []
        self.records = {}
        self.refuse = False
        self.listeners = {}       # "port"/"tls_port" -> (asyncio.Server, port, ssl)
        self.changed = asyncio.Event()
        self.push_counter = 0
        self.stopping = asyncio.Event()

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
            if st.name == "iq" and st.get("type") in ("get", "set"):
                if ns == "jabber:iq:register":
                    return s.send(iq_error(st, "501", "Registration is not available"))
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
        # Addressed to the server or to the user's own bare address: answered here.
        if to and to not in self.aliases and ("/" in to or self.bare(to) != s.bare):
            return self.route_iq(s, st, to)
        typ = st.get("type")
        q = st.query()
        ns = q.get("xmlns") if q is not None else ""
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
        user = self.local_user(peer.get("to")) if peer is not None else None
        acc = self.accounts.get(user) if user else None
        if acc is None or not self.sessions_of(user) or not acc.ip:
            return s.send(iq_error(st, "404", "Peer is not available"))
        s.send(iq_result(st, E("query", [("xmlns", "ombrix:iq:ip")],
                               E("ip", (), acc.ip), E("port", (), acc.ip_port))))

    # -- private storage

    def private(self, s, st, q, acc):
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


def with_delay(stanza):
    out = stanza.copy()
    for x in out.findall("x"):
        if x.get("xmlns") == "jabber:x:delay":
            return out
    out.append(E("x", [("xmlns", "jabber:x:delay"),
                       ("stamp", time.strftime("%Y%m%dT%H:%M:%S", time.localtime()))]))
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
        return ["ERR unknown command %s" % word]


# ---------------------------------------------------------------- main

async def amain(args):
    state_dir = args.state_dir
    temporary = state_dir is None
    if temporary:
        state_dir = tempfile.mkdtemp(prefix="refserver-")
    os.makedirs(state_dir, exist_ok=True)
    try:
        accounts = load_accounts(args.accounts, args.domain)
        cert, key, sha256, md5 = ensure_certificate(state_dir)
        server = Server(accounts, args.domain, args.portal, args.host)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        port = await server.listen("port", args.port, None)
        tls_port = await server.listen("tls_port", args.tls_port, ctx)
        control = Control(server)
        ctl = await asyncio.start_server(control.handle, "127.0.0.1", args.control_port,
                                         reuse_address=True)
        control_port = ctl.sockets[0].getsockname()[1]
        print("READY port=%d tls_port=%d control_port=%d cert=%s sha256=%s md5=%s state_dir=%s"
              % (port, tls_port, control_port, cert, sha256, md5, state_dir), flush=True)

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
    args = ap.parse_args(argv)
    try:
        asyncio.run(amain(args))
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print("refserver: %s" % e, file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

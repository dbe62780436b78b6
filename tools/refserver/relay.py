"""The tunnel relay of the reference service: joins two clients' connections.

A client sends one letter ("S" for the side that asked for the tunnel, "R" for
the side it was offered to), one byte holding the key's length and the key.
The first side gets "A"; when the other side arrives both get "C" and the
relay copies bytes both ways; an unknown, used or expired key gets "D".
"""

import asyncio
import socket
import struct
import time


class Ticket:
    """One issued key and what became of it."""

    def __init__(self, key, requester, peer, life):
        self.key = key
        self.requester = requester
        self.peer = peer
        self.expires = time.monotonic() + life
        self.sides = {}              # letter -> (reader, writer)
        self.probes = {}             # letter -> read of the waiting side
        self.joined = asyncio.Event()
        self.done = asyncio.Event()
        self.state = "issued"        # issued, waiting, joined, closed, cut
        self.bytes = {"S": 0, "R": 0}  # bytes each side sent through the relay

    def describe(self):
        return ("key=%s requester=%s peer=%s state=%s s_to_r=%d r_to_s=%d"
                % (self.key, self.requester, self.peer, self.state,
                   self.bytes["S"], self.bytes["R"]))


class Relay:
    def __init__(self, key_life=60.0, notify=lambda: None):
        self.key_life = key_life
        self.notify = notify
        self.tickets = {}       # key -> Ticket, until joined or expired
        self.log = []           # Tickets and refusals in order, for RELAYS
        self.mode = "normal"    # normal, hold (never "C"), refuse (always "D")
        self.cut = None         # reset both sides after this many relayed bytes

    def issue(self, key, requester, peer):
        now = time.monotonic()
        for old in [k for k, t in self.tickets.items() if t.expires < now and not t.sides]:
            del self.tickets[old]
        ticket = Ticket(key, requester, peer, self.key_life)
        self.tickets[key] = ticket
        self.log.append(ticket)
        self.notify()
        return ticket

    def describe(self):
        return [t if isinstance(t, str) else t.describe() for t in self.log]

    async def handle(self, reader, writer):
        try:
            await self._serve(reader, writer)
        except (ConnectionError, OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()
            self.notify()

    async def _serve(self, reader, writer):
        letter = (await asyncio.wait_for(reader.readexactly(1), 10)).decode("latin-1")
        length = (await asyncio.wait_for(reader.readexactly(1), 10))[0]
        key = (await asyncio.wait_for(reader.readexactly(length), 10)).decode("latin-1")
        ticket = self.tickets.get(key)
        reason = None
        if self.mode == "refuse":
            reason = "refused"
        elif letter not in ("S", "R"):
            reason = "bad letter"
        elif ticket is None:
            reason = "unknown or used key"
        elif time.monotonic() > ticket.expires:
            reason = "expired key"
            del self.tickets[key]
        elif letter in ticket.sides:
            reason = "side taken"
        if reason:
            self.log.append("key=%s letter=%s state=refused reason=%s"
                            % (key, letter, reason.replace(" ", "_")))
            writer.write(b"D")
            await writer.drain()
            return
        ticket.sides[letter] = (reader, writer)
        other = "R" if letter == "S" else "S"
        if other in ticket.sides and self.mode != "hold":
            await self._join(ticket)
            return
        ticket.state = "waiting"
        writer.write(b"A")
        await writer.drain()
        self.notify()
        # Wait for the other side; a side that leaves first frees its place.
        # The join cancels this read (and takes a byte it may have got).
        probe = asyncio.ensure_future(reader.read(1))
        ticket.probes[letter] = probe
        await asyncio.wait([probe])
        gone = not probe.cancelled() and (probe.exception() is not None or not probe.result())
        if gone and not ticket.joined.is_set():
            del ticket.sides[letter]
            del ticket.probes[letter]
            if not ticket.sides:
                ticket.state = "issued"
            return
        await ticket.joined.wait()
        await ticket.done.wait()

    async def _join(self, ticket):
        self.tickets.pop(ticket.key, None)
        ticket.state = "joined"
        ticket.joined.set()
        probes = list(ticket.probes.items())
        for _, probe in probes:
            probe.cancel()
        if probes:
            await asyncio.wait([p for _, p in probes])
        early = {letter: p.result() for letter, p in probes
                 if not p.cancelled() and p.exception() is None}
        for _, w in ticket.sides.values():
            w.write(b"C")
        self.notify()
        pumps = [self._pump(ticket, "S", "R", early.get("S", b"")),
                 self._pump(ticket, "R", "S", early.get("R", b""))]
        try:
            await asyncio.gather(*pumps)
        finally:
            if ticket.state == "joined":
                ticket.state = "closed"
            for _, w in ticket.sides.values():
                w.close()
            ticket.done.set()
            self.notify()

    async def _pump(self, ticket, src, dst, first):
        reader = ticket.sides[src][0]
        writer = ticket.sides[dst][1]
        data = first
        try:
            while True:
                if not data:
                    data = await reader.read(65536)
                    if not data:
                        break
                if self.cut is not None:
                    room = self.cut - ticket.bytes["S"] - ticket.bytes["R"]
                    if len(data) >= room:
                        writer.write(data[:max(room, 0)])
                        ticket.bytes[src] += max(room, 0)
                        await writer.drain()
                        self._reset(ticket)
                        return
                writer.write(data)
                ticket.bytes[src] += len(data)
                data = b""
                await writer.drain()   # backpressure: read no more than the other side takes
                self.notify()
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            self._reset(ticket)

    @staticmethod
    def _reset(ticket):
        if ticket.state == "joined":
            ticket.state = "cut"
        for _, w in ticket.sides.values():
            sock = w.get_extra_info("socket")
            if sock is not None:  # a reset, as when the line breaks
                try:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                except OSError:
                    pass
            w.transport.abort()
